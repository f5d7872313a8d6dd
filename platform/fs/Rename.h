#pragma once

#include "platform/fs/FsError.h"

#include <QByteArray>

namespace rostavel::fs {

// Renames a file without ever replacing an existing one: renameat2 with
// RENAME_NOREPLACE, or, where the file system refuses that flag, link to the
// new name and unlink the old one (link fails when the target exists).
//
// Throws FsError whose systemError() says why: EEXIST when the target
// exists, ENOENT when the source is gone, anything else as the system
// reports it. On failure nothing has changed.
void renameNoReplace(const QByteArray& from, const QByteArray& to);

} // namespace rostavel::fs
