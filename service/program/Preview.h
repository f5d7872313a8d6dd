#pragma once

#include "shared/EnvironmentSettings.h"

#include <QString>

namespace rostavel {

// "RostavelService --preview FILE": what the import of FILE would do, now,
// without doing it. It reads the settings as the service does (the key, or
// [Paths] of paths.ini; [Tavrella] DisableEmp; ROSTAVEL_CODEPAGE and the
// limits, from `settings`, the program's environment), so it is run by
// root or the service's user, who may read the key; it writes nothing, not
// even WinAuth, and no entry. It opens the database, runs the file's lines
// as PreviewRun.h says (never making the running service wait or fail) and
// prints to stdout the lines read, the lines that cannot be parsed, the
// employees it would insert, update and (with "Disable Old Employees" on)
// make inactive, the departments it would make, the lines the database
// would refuse, and what the deactivation guard would decide.
//
// Exit status: 0 the file would import cleanly; 1 some lines would fail;
// 2 the deactivation guard would hold it; 66 (EX_NOINPUT) FILE cannot be
// read; 69 (EX_UNAVAILABLE) the database cannot be opened, failed, or was
// too busy to try every line; 78 (EX_CONFIG) a setting the service would
// refuse. Such failures are said on stderr.
int RunPreview(const QString& file, const EnvironmentSettings& settings);

} // namespace rostavel
