#pragma once

#include <QString>

// Where the running program lives. Both programs keep paths.ini beside
// their executable, never in the current folder (which a folder chooser may
// move), so every lookup goes through here.
namespace rostavel::process {

// The absolute path of the running executable.
QString executablePath();

// Its folder, with a trailing "/".
QString executableDir();

// Points executableDir() somewhere else for the rest of the process, so
// that tests can keep paths.ini in a temporary folder. Empty restores it.
void overrideExecutableDir(const QString& dir);

} // namespace rostavel::process
