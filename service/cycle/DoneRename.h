#pragma once

#include "platform/fs/Folder.h"

#include <QByteArray>
#include <QDateTime>

namespace rostavel {

// Renames the file `name` of the folder to the first free done name and
// returns that name. Only an existing target moves on to the next name, up
// to kDoneNameAttempts; any other failure (the file is gone, no right to
// rename, ...) ends the attempts at once. Throws fs::FsError with the last
// failure, and one that says so when every done name is taken.
QByteArray renameToDoneName(const fs::Folder& folder, const QByteArray& name,
                            const QDateTime& takenAt);

} // namespace rostavel
