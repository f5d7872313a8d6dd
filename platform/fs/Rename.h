#pragma once

#include "platform/fs/Folder.h"
#include "platform/fs/FsError.h"

#include <QByteArray>

namespace rostavel::fs {

// Renames a file without ever replacing an existing one: renameat2 with
// RENAME_NOREPLACE, or, where the file system refuses that flag, link to the
// new name and unlink the old one (link fails when the target exists).
//
// The fallback is two steps: a process that ends between them leaves the
// file under both names. Renaming it again to the name it already has
// under the other finishes that rename (the old name goes) instead of
// failing with EEXIST, so the file never stays under two names for a
// second rename to give it a third.
//
// Throws FsError whose systemError() says why: EEXIST when the target
// exists, ENOENT when the source is gone, anything else as the system
// reports it. On failure nothing has changed.
void renameNoReplace(const QByteArray& from, const QByteArray& to);

// The same within one folder, for two entry names of it.
void renameNoReplace(const Folder& folder, const QByteArray& from, const QByteArray& to);

} // namespace rostavel::fs
