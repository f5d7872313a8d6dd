/*
 * Ties a file name to an flock on one open descriptor, which the object owns and closes in
 * release. create and replace both have Folder write a locked temporary and rename it, so the lock
 * arrives together with the name; create never overwrites an existing name, replace does. claim
 * works from the other side: it opens a name that exists, tries the lock without waiting, and then
 * checks that the name still leads to the file it locked.
 */
#include "platform/fs/LockedFile.h"

#include "platform/fs/Rename.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace rostavel::fs {

namespace {

constexpr QLatin1StringView kRead("Cannot read");
constexpr QLatin1StringView kWrite("Cannot write");
constexpr QLatin1StringView kRemove("Cannot remove");
constexpr QLatin1StringView kSync("Cannot flush the folder");

} // namespace

void syncFolder(const QByteArray& folder) {
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw FsError(kSync, folder, errno);
    const int rc = ::fsync(fd);
    // Kept before close, which can change errno; it means something only when fsync failed.
    const int reason = errno;
    ::close(fd);
    if (rc != 0)
        throw FsError(kSync, folder, reason);
}

LockedFile::LockedFile(Folder folder, QByteArray name, int fd)
    : m_folder(std::move(folder)), m_name(std::move(name)), m_fd(fd) {}

LockedFile::LockedFile(LockedFile&& other) noexcept
    : m_folder(std::move(other.m_folder)), m_name(std::move(other.m_name)),
      m_fd(std::exchange(other.m_fd, -1)) {}

LockedFile& LockedFile::operator=(LockedFile&& other) noexcept {
    if (this != &other) {
        // The file held so far is unlocked before the other's descriptor moves in; without the
        // self-check above, an object assigned to itself would drop its own lock.
        release();
        m_folder = std::move(other.m_folder);
        m_name = std::move(other.m_name);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

LockedFile::~LockedFile() {
    release();
}

void LockedFile::release() noexcept {
    if (m_fd >= 0)
        ::close(m_fd); // the last descriptor of the lock: the lock goes
    m_fd = -1;
}

LockedFile LockedFile::create(const Folder& folder, const QByteArray& prefix,
                              const QByteArray& tempPrefix, QByteArrayView content) {
    // The unique part of the temporary's name makes the final name unique
    // among the living temporaries; a final name left from an earlier run is
    // never replaced: the rename fails and another unique part is tried.
    for (int attempt = 0;; ++attempt) {
        QByteArray temporary;
        const int fd = folder.writeLockedTemporary(tempPrefix, content, 0600, temporary);
        // With tempPrefix ".t-", prefix "run-" and the temporary ".t-k3x9", mid(3) gives "k3x9"
        // and the final name is "run-k3x9".
        const QByteArray name = prefix + temporary.mid(tempPrefix.size());
        try {
            renameNoReplace(folder, temporary, name);
        } catch (const FsError& e) {
            ::unlinkat(folder.fd(), temporary.constData(), 0);
            ::close(fd);
            // A taken name leads to a fresh temporary with a new unique part. Attempts 0 to 9 may
            // go on, so the eleventh collision is thrown.
            if (e.systemError() == EEXIST && attempt < 10)
                continue;
            throw;
        }
        try {
            // The temporary's name is gone by now, so a failed flush has to unlink the final name
            // instead.
            folder.sync();
        } catch (const FsError&) {
            ::unlinkat(folder.fd(), name.constData(), 0);
            ::close(fd);
            throw;
        }
        return LockedFile(folder, name, fd);
    }
}

std::optional<LockedFile> LockedFile::claim(const Folder& folder, const QByteArray& name) {
    const QByteArray path = folder.shown(name);
    if (!isEntryName(name))
        throw FsError(kRead, path, EINVAL);
    // O_NONBLOCK lets the open of a FIFO return at once, so that the type check below can reject
    // it.
    const int fd =
        ::openat(folder.fd(), name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw FsError(kRead, path, errno);
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        const int reason = errno;
        ::close(fd);
        throw FsError(kRead, path, reason ? reason : EINVAL);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int reason = errno;
        ::close(fd);
        if (reason == EWOULDBLOCK)
            return std::nullopt; // a living process holds it
        throw FsError(kRead, path, reason);
    }
    // The holder may have replaced or removed the name between our open and
    // our lock: the lock then sits on a file that no longer has the name.
    struct stat held {
    }, named{};
    // Device and inode together identify the file. If the holder ran replace in between, the name
    // may lead to inode 8 while this lock sits on inode 7, and the claim yields nullopt.
    if (::fstat(fd, &held) != 0 ||
        ::fstatat(folder.fd(), name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
        ::close(fd);
        return std::nullopt;
    }
    return LockedFile(folder, name, fd);
}

QByteArray LockedFile::read(qsizetype limit) const {
    QByteArray out;
    char buffer[4096];
    for (off_t at = 0;;) {
        // pread takes its own offset, so reading starts at byte 0 wherever earlier writes left the
        // descriptor's position, and can be repeated.
        const ssize_t n = ::pread(m_fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw FsError(kRead, m_folder.shown(m_name), errno);
        if (n == 0)
            return out;
        // Checked before appending: with a limit of 5000, a first block of 4096 bytes passes and a
        // second of 905 makes 5001 and throws. Exactly 5000 bytes are accepted.
        if (out.size() + n > limit)
            throw FsError(kRead, m_folder.shown(m_name), EFBIG);
        out.append(buffer, n);
        at += n;
    }
}

void LockedFile::replace(QByteArrayView content, const QByteArray& tempPrefix) {
    QByteArray temporary;
    const int fd = m_folder.writeLockedTemporary(tempPrefix, content, 0600, temporary);
    // Until this rename succeeds m_fd is untouched, so a failure leaves the old file under its
    // name and still locked.
    if (::renameat(m_folder.fd(), temporary.constData(), m_folder.fd(), m_name.constData()) != 0) {
        const int reason = errno;
        ::unlinkat(m_folder.fd(), temporary.constData(), 0);
        ::close(fd);
        throw FsError(kWrite, m_folder.shown(m_name), reason);
    }
    // The new file holds the name and its own lock; the old one may go.
    release();
    m_fd = fd;
    m_folder.sync();
}

void LockedFile::remove() {
    // A name that is already gone counts as removed. Any other failure throws before release,
    // which keeps the lock.
    if (::unlinkat(m_folder.fd(), m_name.constData(), 0) != 0 && errno != ENOENT)
        throw FsError(kRemove, m_folder.shown(m_name), errno);
    release();
    m_folder.sync();
}

} // namespace rostavel::fs
