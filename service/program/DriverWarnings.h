#pragma once

#include <QString>

// Qt's SQL drivers print a warning for every statement that fails
// ("QODBCResult::exec: Unable to execute statement: ..."). In a service run
// stderr goes to the journal, so one refused line became one such entry per
// attempt and per layer, naming no file, line or employee. The service
// reports each failure itself, once, with those names, and ExcMagic.Log
// keeps every failure with its stack: the drivers' own warnings are
// dropped. Every other Qt message goes where it went before.
namespace rostavel {

// Whether a Qt message is one of those driver warnings.
bool isDriverWarning(const QString& text);

// Installs the filter for the rest of the process (idempotent).
void dropDriverWarnings();

} // namespace rostavel
