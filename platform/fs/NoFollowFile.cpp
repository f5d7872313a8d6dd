#include "platform/fs/NoFollowFile.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rostavel::fs {
namespace {

constexpr QLatin1StringView kOpen("Cannot open the folder");
constexpr QLatin1StringView kList("Cannot list the folder");

// Why an entry cannot be taken as `wanted` (S_IFDIR, S_IFREG): ELOOP for a
// link, so that its caller can say that a link stands there; 0 when it fits.
int kindMismatch(const struct stat& st, mode_t wanted) {
    if (S_ISLNK(st.st_mode))
        return ELOOP;
    if ((st.st_mode & S_IFMT) != wanted)
        return wanted == S_IFDIR ? ENOTDIR : EINVAL;
    return 0;
}

} // namespace

Folder openSubfolder(const Folder& parent, const QByteArray& name, bool create, mode_t mode) {
    const QByteArray shown = parent.shown(name);
    if (!isEntryName(name))
        throw FsError(kOpen, shown, EINVAL);
    std::optional<struct stat> st = parent.entry(name);
    if (!st && errno == ENOENT && create) {
        if (::mkdirat(parent.fd(), name.constData(), mode & 07777) != 0 && errno != EEXIST)
            throw FsError(kOpen, shown, errno);
        st = parent.entry(name);
    }
    if (!st)
        throw FsError(kOpen, shown, errno);
    if (const int mismatch = kindMismatch(*st, S_IFDIR))
        throw FsError(kOpen, shown, mismatch);
    // O_NOFOLLOW again: the entry may have been swapped since it was looked at.
    const int fd = ::openat(parent.fd(), name.constData(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw FsError(kOpen, shown, errno == ENOTDIR ? ELOOP : errno);
    return Folder(shown, fd);
}

QByteArrayList entryNames(const Folder& folder) {
    const int fd = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
        const int reason = errno;
        if (fd >= 0)
            ::close(fd);
        throw FsError(kList, folder.path(), reason);
    }
    ::rewinddir(dir); // the duplicate shares its position with the folder's descriptor
    QByteArrayList names;
    while (const dirent* e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        if (name != "." && name != "..")
            names << name;
    }
    ::closedir(dir);
    return names;
}

std::optional<QByteArray> readEntry(const Folder& folder, const QByteArray& name, qsizetype limit) {
    if (!isEntryName(name)) {
        errno = EINVAL;
        return std::nullopt;
    }
    const int fd = ::openat(folder.fd(), name.constData(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt; // ELOOP for a link
    return readOpenedFile(fd, limit);
}

int replaceKeepingOwner(const Folder& folder, const QByteArray& name, QByteArrayView content,
                        mode_t newFileMode) {
    if (!isEntryName(name))
        return EINVAL;
    const std::optional<struct stat> original = folder.entry(name);
    if (!original && errno != ENOENT)
        return errno;
    if (original)
        if (const int mismatch = kindMismatch(*original, S_IFREG))
            return mismatch;

    QByteArray temporary;
    int fd = -1;
    try {
        fd = folder.writeLockedTemporary("." + name + ".", content,
                                         original ? mode_t(0600) : newFileMode, temporary);
    } catch (const FsError& e) {
        return e.systemError() ? e.systemError() : EIO;
    }
    int err = 0;
    if (original) {
        // Owner and group first: fchown may clear set-id bits, fchmod then
        // sets them. Another user keeps at least the group where it may.
        if (::fchown(fd, original->st_uid, original->st_gid) != 0) {
            [[maybe_unused]] const int groupOnly = ::fchown(fd, uid_t(-1), original->st_gid);
        }
        if (::fchmod(fd, original->st_mode & 07777) != 0)
            err = errno;
    }
    // A rename replaces whatever stands under the name, a link too, never
    // what a link leads to.
    return folder.publishTemporary(fd, temporary, name, err);
}

int giveEntry(const Folder& folder, const QByteArray& name, uid_t uid, gid_t gid, mode_t mode) {
    if (!isEntryName(name))
        return EINVAL;
    const int fd = ::openat(folder.fd(), name.constData(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno; // ELOOP for a link
    struct stat st {};
    int err = 0;
    if (::fstat(fd, &st) != 0)
        err = errno; // NOLINT(bugprone-branch-clone): each failure keeps its own errno
    else if (!S_ISREG(st.st_mode) || st.st_nlink != 1)
        err = EINVAL;
    else if (::fchown(fd, uid, gid) != 0 || ::fchmod(fd, mode & 07777) != 0)
        err = errno;
    ::close(fd);
    return err;
}

int giveFolder(const Folder& folder, uid_t uid, gid_t gid, mode_t mode) {
    if (::fchown(folder.fd(), uid, gid) != 0 || ::fchmod(folder.fd(), mode & 07777) != 0)
        return errno;
    return 0;
}

} // namespace rostavel::fs
