#pragma once

#include "service/import/EmployeeRecord.h"
#include "service/import/WholeFileStatements.h"

#include <QVariant>
#include <array>
#include <memory>

namespace rostavel {

namespace db {
class Connection;
}

// A line as rostavel_lines holds it: the text of each of kEmpColumns,
// decoded as the line path decodes it, and its flags: it carries a PIN, it
// is active, a new employee's insert takes it whole, its department code
// fits Dept.
struct SentLine {
    std::array<QVariant, kEmpColumns.size()> text;
    std::array<bool, wholefile::kLineFlags> flags{};
};

// Sends the lines to rostavel_lines in batches, each with its position
// among the lines sent (from 1). Throws what the statements throw.
class LineBatches {
public:
    virtual ~LineBatches() = default;
    virtual void add(const SentLine& line) = 0;
    // Sends the lines not sent yet.
    virtual void flush() = 0;
};

// The engine's way: rows of placeholders on SQLite, each column's values
// joined into one text on PostgreSQL. Made once rostavel_lines is there.
std::unique_ptr<LineBatches> lineBatches(db::Connection& connection, const wholefile::Dialect& sql);

} // namespace rostavel
