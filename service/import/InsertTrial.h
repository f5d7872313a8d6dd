#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace rostavel {

struct EmployeeRecord;
struct ImportStatements;

// Runs the module's own employee or department insert (or the write-back
// of the employee row that findemp has open) inside the open transaction,
// under a savepoint that is always rolled back: what the database would
// answer a line, with nothing left behind and no lock kept. Whole-file
// import asks it which widths the tables hold to, and the database's own
// message for each line that it sets aside as refused, so that its report
// reads as the line-by-line import's; the preview asks it about each line.
class InsertTrial {
public:
    explicit InsertTrial(const ImportStatements& statements) : s(statements) {}

    // Whether a refusal goes to the crash log as the line path's does: a
    // line's yes, a question about the table's widths (whose refusal is the
    // expected answer) no.
    enum class Refusal { Reported, Expected };

    // The refusal's message (as the line path reports it), or nullopt when
    // the database took the row. Throws db::DbError when the connection or
    // the storage failed, or the savepoint could not be made or undone.
    std::optional<QString> employee(const EmployeeRecord& record, Refusal refusal);
    std::optional<QString> department(const QByteArray& code, Refusal refusal);
    // The write-back of the row findemp has open, edited as the line's
    // update edits it (editEmployee). A failure of the edit itself (not the
    // database's answer) is thrown as it is.
    std::optional<QString> writeBack(const EmployeeRecord& record);

private:
    // Runs `statement`, catching a refusal of it.
    std::optional<QString> attempt(const std::function<void()>& statement, Refusal refusal);
    const ImportStatements& s;
};

} // namespace rostavel
