#pragma once

#include "platform/fs/Folder.h"

#include <QByteArray>
#include <QByteArrayView>
#include <optional>
#include <sys/types.h>

// Replacing a small file so that a crash, a power loss or a full disk leaves
// either the old content or the new one, never a mix or a truncated file:
// the new content goes to a temporary file in the same folder, is flushed,
// and is renamed over the old name; then the folder is flushed.
//
// The replacement keeps the file's mode, and its owner and group where the
// writer may set them (root may; another user keeps at least the group when
// it belongs to it), so that a file shared between two programs running as
// different users stays writable for both. A symbolic link is followed: the
// file it points to is replaced, the link stays.
namespace rostavel::fs {

// Replaces (or creates) `path` with `content`. A new file gets `newFileMode`
// less the process's umask. Returns 0, or the errno of the step that
// failed; on failure the old file is untouched and no temporary is left.
int atomicReplace(const QByteArray& path, QByteArrayView content, mode_t newFileMode = 0666);

// Replaces (or creates) the entry `name` of `folder` with a new regular file
// holding `content`, mode `mode` less the umask, and never through a link:
// a link of that name is itself replaced (a rename replaces a link, it does
// not follow it), so whoever may write a shared folder cannot aim the write
// at another file. The content goes first to `<tempPrefix><unique>`, created
// exclusively without following links, and is flushed before the rename;
// the folder is flushed after it. The folder's own path may be a link.
// With `readableLike` (an entry of the same folder), the new file gets, before
// it takes the name, the readers of that entry instead of the mode's group
// and others (copyReadAccess); where they cannot be copied it keeps `mode`.
// Returns 0, or the errno of the step that failed (no temporary is left).
int replaceEntry(const Folder& folder, const QByteArray& name, QByteArrayView content, mode_t mode,
                 const QByteArray& tempPrefix, const QByteArray& readableLike = {});
int replaceEntry(const QByteArray& folder, const QByteArray& name, QByteArrayView content,
                 mode_t mode, const QByteArray& tempPrefix);

// Settings and key files are a few KiB; the readers never take more.
inline constexpr qsizetype kSettingsFileLimit = qsizetype{64} * 1024;

// The whole content of a regular file of at most `limit` bytes (the file a
// link leads to, checked on the opened descriptor), or nullopt with errno
// set: EINVAL when it is not a regular file (a FIFO, a device, a folder),
// EFBIG when it is larger than the limit (nothing beyond it is read), or the
// reason the open or a read failed.
std::optional<QByteArray> readWholeFile(const QByteArray& path,
                                        qsizetype limit = kSettingsFileLimit);

// The same for a descriptor the caller opened (non-blocking, so that a FIFO
// never holds the reader); the descriptor is closed here, whatever happens.
std::optional<QByteArray> readOpenedFile(int fd, qsizetype limit);

} // namespace rostavel::fs
