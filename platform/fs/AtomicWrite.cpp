#include "platform/fs/AtomicWrite.h"

#include "platform/fs/FileAppend.h"
#include "platform/fs/Folder.h"
#include "platform/fs/LockedFile.h"
#include "platform/fs/ReadAccess.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rostavel::fs {
namespace {

// The umask without changing it (umask() itself would, for a moment, for
// every thread of the process).
mode_t currentUmask() {
    FILE* f = std::fopen("/proc/self/status", "re");
    mode_t mask = 022;
    if (!f)
        return mask;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        unsigned value = 0;
        if (std::sscanf(line, "Umask: %o", &value) == 1) {
            mask = mode_t(value);
            break;
        }
    }
    std::fclose(f);
    return mask;
}

QByteArray folderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return ".";
    return slash == 0 ? QByteArray("/") : path.left(slash);
}

// Follows a chain of symbolic links that ends at a name that does not exist
// yet, so that the file is created where the link points instead of the
// link being replaced by a plain file. Gives up after 40 hops like the kernel.
QByteArray followDanglingLink(QByteArray path) {
    for (int hop = 0; hop < 40; ++hop) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path.constData(), target, sizeof target - 1);
        if (n <= 0)
            return path;
        const QByteArray next(target, n);
        path = next.startsWith('/') ? next : folderOf(path) + '/' + next;
    }
    return path;
}

} // namespace

int atomicReplace(const QByteArray& requested, QByteArrayView content, mode_t newFileMode) {
    QByteArray path = requested;
    struct stat original {};
    bool exists = ::stat(path.constData(), &original) == 0;
    if (exists) {
        char resolved[PATH_MAX];
        if (::realpath(path.constData(), resolved))
            path = resolved; // replace the file a link points to, not the link
    } else if (errno != ENOENT) {
        return errno;
    } else {
        path = followDanglingLink(path);
    }

    const qsizetype slash = path.lastIndexOf('/');
    QByteArray tmpl = folderOf(path) + "/." + path.mid(slash + 1) + ".XXXXXX";
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    int err = 0;
    auto failAt = [&](bool ok) {
        if (!ok && err == 0)
            err = errno ? errno : EIO;
        return ok;
    };
    if (exists) {
        // Owner and group first: fchown may clear set-id bits, fchmod then sets them.
        // Another user keeps at least the group where it may; where it may
        // not, the file becomes its own, which is all a plain user can do.
        if (::fchown(fd, original.st_uid, original.st_gid) != 0) {
            [[maybe_unused]] const int groupOnly = ::fchown(fd, uid_t(-1), original.st_gid);
        }
        failAt(::fchmod(fd, original.st_mode & 07777) == 0);
    } else {
        failAt(::fchmod(fd, newFileMode & ~currentUmask() & 07777) == 0);
    }
    if (!err)
        failAt(writeAll(fd, content));
    if (!err)
        failAt(::fsync(fd) == 0);
    if (::close(fd) != 0)
        failAt(false);
    if (!err)
        failAt(::rename(tmpl.constData(), path.constData()) == 0);
    if (err) {
        ::unlink(tmpl.constData());
        return err;
    }
    // The rename is durable only once the folder is on disk; a failure here
    // leaves the new content in place, so it is not reported as a failed write.
    try {
        syncFolder(folderOf(path));
    } catch (const FsError&) {
    }
    return 0;
}

int replaceEntry(const Folder& folder, const QByteArray& name, QByteArrayView content, mode_t mode,
                 const QByteArray& tempPrefix, const QByteArray& readableLike) {
    if (!isEntryName(name))
        return EINVAL;
    QByteArray temporary;
    int fd = -1;
    try {
        fd = folder.writeLockedTemporary(tempPrefix, content, mode, temporary);
    } catch (const FsError& e) {
        return e.systemError() ? e.systemError() : EIO;
    }
    // Best effort: a file whose readers cannot be read (gone, replaced by
    // something else) leaves the new one at `mode`, which is narrower.
    if (!readableLike.isEmpty())
        copyReadAccess(folder, readableLike, fd);
    return folder.publishTemporary(fd, temporary, name, 0);
}

int replaceEntry(const QByteArray& folder, const QByteArray& name, QByteArrayView content,
                 mode_t mode, const QByteArray& tempPrefix) {
    try {
        return replaceEntry(Folder::open(folder), name, content, mode, tempPrefix);
    } catch (const FsError& e) {
        return e.systemError();
    }
}

std::optional<QByteArray> readWholeFile(const QByteArray& path, qsizetype limit) {
    // Non-blocking, so that a FIFO under the name never holds the reader;
    // the type and size are those of the file actually opened, after any
    // link, not of a name that may be swapped meanwhile.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    return readOpenedFile(fd, limit);
}

std::optional<QByteArray> readOpenedFile(int fd, qsizetype limit) {
    const auto fail = [fd](int reason) -> std::optional<QByteArray> {
        ::close(fd);
        errno = reason;
        return std::nullopt;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return fail(errno);
    if (!S_ISREG(st.st_mode))
        return fail(EINVAL);
    if (st.st_size > limit)
        return fail(EFBIG);
    QByteArray out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(errno);
        if (n == 0)
            break;
        if (out.size() + n > limit) // grew since fstat
            return fail(EFBIG);
        out.append(buf, n);
    }
    ::close(fd);
    return out;
}

} // namespace rostavel::fs
