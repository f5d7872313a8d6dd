#include "platform/fs/Rename.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rostavel::fs {

namespace {
constexpr QLatin1StringView kRename("Cannot rename");

QByteArray pair(const QByteArray& from, const QByteArray& to) {
    return from + "\" to \"" + to;
}

// Both names lead to one file: a link-and-unlink rename stopped half-way.
bool sameEntry(int fromDir, const char* from, int toDir, const char* to) {
    struct stat a {
    }, b{};
    return ::fstatat(fromDir, from, &a, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstatat(toDir, to, &b, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(a.st_mode) &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void renameAt(int fromDir, const char* from, int toDir, const char* to, const QByteArray& shown) {
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0)
        return;
    const int refusal = errno;
    if (refusal == EEXIST && sameEntry(fromDir, from, toDir, to)) {
        // Linked already by a rename that did not get to its unlink: finish it.
    } else if (refusal != EINVAL && refusal != ENOSYS) {
        throw FsError(kRename, shown, refusal);
    } else if (::linkat(fromDir, from, toDir, to, 0) != 0) {
        // No RENAME_NOREPLACE on this file system: a hard link never replaces.
        const int reason = errno;
        if (reason != EEXIST || !sameEntry(fromDir, from, toDir, to))
            throw FsError(kRename, shown, reason);
    }
    if (::unlinkat(fromDir, from, 0) != 0) {
        const int reason = errno;
        ::unlinkat(toDir, to, 0); // undo: the file keeps its old name only
        throw FsError(kRename, shown, reason);
    }
}
} // namespace

void renameNoReplace(const QByteArray& from, const QByteArray& to) {
    renameAt(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), pair(from, to));
}

void renameNoReplace(const Folder& folder, const QByteArray& from, const QByteArray& to) {
    if (!isEntryName(from) || !isEntryName(to))
        throw FsError(kRename, pair(folder.shown(from), folder.shown(to)), EINVAL);
    renameAt(folder.fd(), from.constData(), folder.fd(), to.constData(),
             pair(folder.shown(from), folder.shown(to)));
}

} // namespace rostavel::fs
