#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace rostavel {

namespace db {
class Query;
}
class TRostavel;
struct EmployeeRecord;

// Runs the module's own employee or department insert inside the open
// transaction, under a savepoint that is always rolled back: what the
// database would answer a line, with nothing left behind. Whole-file import
// asks it which widths the tables hold to, and the database's own message
// for each line that it sets aside as refused, so that its report reads
// as the line-by-line import's.
class InsertTrial {
public:
    explicit InsertTrial(TRostavel& module) : m(module) {}

    // Whether a refusal goes to the crash log as the line path's does: a
    // line's yes, a question about the table's widths (whose refusal is the
    // expected answer) no.
    enum class Refusal { Reported, Expected };

    // The refusal's message (as the line path reports it), or nullopt when
    // the database took the row. Throws db::DbError when the connection or
    // the storage failed, or the savepoint could not be made or undone.
    std::optional<QString> employee(const EmployeeRecord& record, Refusal refusal);
    std::optional<QString> department(const QByteArray& code, Refusal refusal);

private:
    std::optional<QString> attempt(db::Query& insert, Refusal refusal);
    TRostavel& m;
};

} // namespace rostavel
