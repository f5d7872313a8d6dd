#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QVariant>

namespace rostavel {

class TRostavel;

// What one employee record line did; the import cycle counts these for its
// per-file summary.
enum class LineResult {
    Inserted,      // a new employee row
    Updated,       // the first row of that employee number written back
    InsertRefused, // the database refused the insert (ignored)
    UpdateRefused, // the database refused the write-back (ignored)
    Abandoned,     // any other failure: the connection was reset, the line dropped
};

struct LineOutcome {
    LineResult result = LineResult::Abandoned;
    bool deptCreated = false;
};

// A field's bytes as the text value sent to the database: every import
// path decodes through this one function.
QVariant textValue(const QByteArray& bytes);

// The work of TRostavel::ProcessEmp, with its outcome. Never fails outward.
LineOutcome importEmployeeLine(TRostavel& module, QByteArrayView line) noexcept;

} // namespace rostavel
