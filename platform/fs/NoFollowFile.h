#pragma once

#include "platform/fs/AtomicWrite.h"
#include "platform/fs/Folder.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <optional>
#include <sys/types.h>

// Files reached only as entries of a folder that is held open, never through
// a symbolic link: the key store's files, which root writes and gives away in
// a folder that belongs to the service's user. Whoever may write such a
// folder could put a link in place of a file (or of a folder below it)
// between two steps of a writer that works by path, and have root write,
// read or give away the file the link leads to. Here every step goes through
// a descriptor, every entry is opened with O_NOFOLLOW, and owner and mode
// are changed on the opened descriptor (fchown, fchmod), never by path.
//
// Unlike atomicReplace, which follows links on purpose (paths.ini beside the
// programs is a link into the settings folder), nothing here follows one.
namespace rostavel::fs {

// Opens the folder `name` of `parent`, never through a link. With `create`,
// a missing folder is made first, mode `mode` less the umask. Throws FsError:
// ELOOP for a symbolic link, ENOTDIR for anything but a folder, ENOENT for a
// missing folder that was not to be made.
Folder openSubfolder(const Folder& parent, const QByteArray& name, bool create, mode_t mode);

// The names of the folder's entries, without "." and "..", in the order the
// file system gives them. Throws FsError when the folder cannot be read.
QByteArrayList entryNames(const Folder& folder);

// The whole content of the regular file `name` of `folder`, at most `limit`
// bytes, never through a link: nullopt with errno set, ELOOP for a link,
// EINVAL for anything but a regular file (never blocking on a FIFO), EFBIG
// for a file over the limit, or the reason the open or a read failed.
std::optional<QByteArray> readEntry(const Folder& folder, const QByteArray& name,
                                    qsizetype limit = kSettingsFileLimit);

// Replaces the regular file `name` of `folder` with `content` atomically: a
// temporary in the same folder (created exclusively, never through a link),
// flushed, renamed over the name, then the folder flushed. The file keeps
// its mode, and its owner and group where the writer may set them, set on
// the temporary's descriptor; a missing file is created with `newFileMode`
// less the umask. Returns 0, or the errno of the step that failed (ELOOP
// when the entry is a symbolic link, EINVAL when it is not a regular file);
// the old file is then untouched and no temporary is left.
int replaceKeepingOwner(const Folder& folder, const QByteArray& name, QByteArrayView content,
                        mode_t newFileMode);

// Gives the regular file `name` of `folder` to uid:gid with mode `mode`, on
// a descriptor opened without following a link. Returns 0 or an errno: ELOOP
// for a symbolic link, EINVAL for anything but a regular file of one name
// (a second hard link could hand over a file of another folder).
int giveEntry(const Folder& folder, const QByteArray& name, uid_t uid, gid_t gid, mode_t mode);

// Gives the open folder itself to uid:gid with mode `mode`. Returns 0 or errno.
int giveFolder(const Folder& folder, uid_t uid, gid_t gid, mode_t mode);

} // namespace rostavel::fs
