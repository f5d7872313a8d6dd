/*
 * Holds one directory descriptor and runs lookups, creation, renames and flushes of entries
 * relative to it. Writing an entry takes two calls: writeLockedTemporary returns an open
 * descriptor under a random name, and publishTemporary takes both back, renames the file and
 * closes the descriptor. Between the two calls the descriptor belongs to the caller. Failures are
 * thrown as FsError, except that entry leaves errno set and publishTemporary returns it.
 */
#include "platform/fs/Folder.h"

#include "platform/fs/FileAppend.h"

#include <QRandomGenerator>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace rostavel::fs {

namespace {
constexpr QLatin1StringView kOpen("Cannot open the folder");
constexpr QLatin1StringView kWrite("Cannot write");
constexpr QLatin1StringView kSync("Cannot flush the folder");
} // namespace

// NUL is refused because the system calls stop at it: a name "a\0b" would act on "a".
bool isEntryName(QByteArrayView name) {
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') &&
           !name.contains('\0');
}

Folder Folder::open(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw FsError(kOpen, path, errno);
    return Folder(path, fd);
}

// A moved-from folder (-1) copies to another -1 without an error; only a failed duplication
// throws.
Folder::Folder(const Folder& other)
    : m_path(other.m_path), m_fd(other.m_fd < 0 ? -1 : ::fcntl(other.m_fd, F_DUPFD_CLOEXEC, 0)) {
    if (other.m_fd >= 0 && m_fd < 0)
        throw FsError(kOpen, m_path, errno);
}

Folder& Folder::operator=(const Folder& other) {
    // The copy is complete before anything here changes, so a failed duplication leaves the old
    // path and descriptor in place.
    if (this != &other)
        *this = Folder(other);
    return *this;
}

Folder::Folder(Folder&& other) noexcept
    : m_path(std::move(other.m_path)), m_fd(std::exchange(other.m_fd, -1)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_path = std::move(other.m_path);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

Folder::~Folder() {
    if (m_fd >= 0)
        ::close(m_fd);
}

QByteArray Folder::shown(QByteArrayView name) const {
    return m_path + '/' + name.toByteArray();
}

std::optional<struct stat> Folder::entry(const QByteArray& name) const {
    if (!isEntryName(name)) {
        // No system call has run yet, so errno is set by hand; a stale ENOENT would read as "no
        // such entry".
        errno = EINVAL;
        return std::nullopt;
    }
    struct stat st {};
    if (::fstatat(m_fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return st;
}

void Folder::sync() const {
    if (::fsync(m_fd) != 0)
        throw FsError(kSync, m_path, errno);
}

int Folder::writeLockedTemporary(const QByteArray& tempPrefix, QByteArrayView content, mode_t mode,
                                 QByteArray& name) const {
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        name = tempPrefix + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
        fd = ::openat(m_fd, name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      mode & 07777);
        // Only a name collision is worth another random name; other errors would just repeat.
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        throw FsError(kWrite, shown(name), errno);
    // Locked while it is written: a clean-up of leftovers takes only
    // temporaries that no one holds.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !writeAll(fd, content) || ::fsync(fd) != 0) {
        // Saved first, since unlinkat and close can overwrite errno.
        const int reason = errno ? errno : EIO;
        ::unlinkat(m_fd, name.constData(), 0);
        ::close(fd);
        throw FsError(kWrite, shown(name), reason);
    }
    return fd;
}

int Folder::publishTemporary(int fd, const QByteArray& temporary, const QByteArray& name,
                             int failed) const {
    int err = failed;
    // An earlier failure skips the rename: with `failed` EPERM the descriptor is closed, the
    // temporary unlinked and EPERM returned.
    if (err == 0 && ::renameat(m_fd, temporary.constData(), m_fd, name.constData()) != 0)
        err = errno;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err != 0) {
        ::unlinkat(m_fd, temporary.constData(), 0);
        return err;
    }
    try {
        sync();
    } catch (const FsError&) {
    }
    return 0;
}

} // namespace rostavel::fs
