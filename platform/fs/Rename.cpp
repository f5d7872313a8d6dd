#include "platform/fs/Rename.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace rostavel::fs {

namespace {
const QString kRename = QStringLiteral("Cannot rename");

QByteArray pair(const QByteArray& from, const QByteArray& to) {
    return from + "\" to \"" + to;
}
} // namespace

void renameNoReplace(const QByteArray& from, const QByteArray& to) {
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return;
    if (errno != EINVAL && errno != ENOSYS)
        throw FsError(kRename, pair(from, to), errno);

    // The file system has no RENAME_NOREPLACE: a hard link never replaces.
    if (::link(from.constData(), to.constData()) != 0)
        throw FsError(kRename, pair(from, to), errno);
    if (::unlink(from.constData()) != 0) {
        const int reason = errno;
        ::unlink(to.constData()); // undo: the file keeps its old name only
        throw FsError(kRename, pair(from, to), reason);
    }
}

} // namespace rostavel::fs
