#pragma once

// What the deactivation guard asks of the module's database: the employees
// active now, and which of them a file would leave inactive.
#include "service/cycle/DeactivationCount.h"

#include <QByteArrayList>
#include <QStringList>

namespace rostavel {

struct ImportStatements;

// The employee number of every active row of Emp, read with one query
// (Active taken as the column takes the flag: not 0, or its own true).
// Throws db::DbError with the database's message.
QStringList activeEmployeeNumbers(const ImportStatements& statements);

// Which active employees the lines would leave inactive, as the import
// would decode the lines' numbers. Throws db::DbError as above.
Deactivations fileDeactivations(const ImportStatements& statements, const QByteArrayList& lines);

} // namespace rostavel
