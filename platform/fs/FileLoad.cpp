#include "platform/fs/FileLoad.h"

#include "platform/fs/WriterScan.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace rostavel::fs {

namespace {

// A view, not a QString: nothing made before main may throw.
constexpr QLatin1StringView kLoad("Cannot load");

// A lease break sends SIGIO, whose default action ends the process. The
// lease is held only for the read, so a break needs no handling of ours.
void ignoreLeaseBreakSignal() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (::sigaction(SIGIO, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            ::signal(SIGIO, SIG_IGN);
    });
}

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

QByteArray readAll(int fd, const QByteArray& path, qint64 sizeHint, qint64 maxBytes) {
    QByteArray bytes;
    bytes.reserve(qsizetype(sizeHint) + 1);
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw FsError(kLoad, path, errno);
        if (n == 0)
            return bytes;
        if (maxBytes >= 0 && bytes.size() + n > maxBytes)
            throw FsError(kLoad, path, EFBIG); // grew past the limit while read
        bytes.append(chunk, n);
    }
}

// Worded as a load failure is, from the same parts.
FileBusy beingWritten(const QByteArray& path) {
    return {false, FsError(kLoad, path,
                           QStringLiteral("the file is open for writing by another "
                                          "process"))
                       .message()};
}

FileBusy notSettled(const QByteArray& path) {
    return {true, FsError(kLoad, path,
                          QStringLiteral("the file has not stopped changing yet (its size or time "
                                         "changed within the settle time)"))
                      .message()};
}

// A lease sees only this machine's openers. On a file system that other
// machines (or a user-space server) write, a writer elsewhere is never
// kept out, so no lease is taken there and the settle rule applies instead.
bool sharedWithOtherMachines(int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x65735546: // FUSE (sshfs, bindfs, ...)
    case 0x6969:     // NFS
    case 0xFF534D42: // CIFS
    case 0xFE534D42: // SMB2
    case 0x517B:     // SMB
    case 0x01021997: // 9P
    case 0x00C36400: // Ceph
    case 0x5346414F: // AFS
    case 0x6B414653: // AFS
    case 0x73757245: // Coda
    case 0x7461636F: // OCFS2
    case 0x01161970: // GFS2
    case 0x0BD00BD0: // Lustre
        return true;
    default:
        return false;
    }
}

bool sameContentState(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

} // namespace

LoadResult loadUnlessBeingWritten(const Folder& folder, const QByteArray& name,
                                  const LoadRules& rules) {
    ignoreLeaseBreakSignal();
    const QByteArray path = folder.shown(name);
    if (!isEntryName(name))
        throw FsError(kLoad, path, EINVAL);
    // Read-only and non-blocking (a FIFO or device never blocks), and never
    // through a link: a name swapped for a link after it was listed is
    // refused (ELOOP) instead of followed.
    Fd fd(::openat(folder.fd(), name.constData(),
                   O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0 && errno == ELOOP)
        throw FsError(kLoad, path, QStringLiteral("a symbolic link, never followed"));
    if (fd.get() < 0)
        throw FsError(kLoad, path, errno);
    struct stat before {};
    if (::fstat(fd.get(), &before) != 0)
        throw FsError(kLoad, path, errno);
    if (!S_ISREG(before.st_mode))
        throw FsError(kLoad, path, QStringLiteral("not a regular file"));
    if (rules.maxBytes >= 0 && before.st_size > rules.maxBytes)
        throw FsError(kLoad, path, EFBIG);

    LoadedFile loaded;
    loaded.device = before.st_dev;
    loaded.inode = before.st_ino;
    loaded.size = before.st_size;
    loaded.modifiedNs = modifiedNs(before);
    const bool shared = sharedWithOtherMachines(fd.get());
    const bool tryLease = rules.tryLease && !shared;
    if (tryLease && ::fcntl(fd.get(), F_SETLEASE, F_RDLCK) == 0) {
        loaded.check = WriterCheck::Lease;
        try {
            loaded.bytes = readAll(fd.get(), path, before.st_size, rules.maxBytes);
        } catch (...) {
            ::fcntl(fd.get(), F_SETLEASE, F_UNLCK);
            throw;
        }
        // Release at once: a writer that arrived meanwhile waits only for this.
        ::fcntl(fd.get(), F_SETLEASE, F_UNLCK);
        return loaded;
    }
    if (tryLease && (errno == EAGAIN || errno == EBUSY))
        return beingWritten(path); // someone holds it open for writing
    if (tryLease && errno != EACCES && errno != EPERM && errno != EINVAL && errno != ENOSYS)
        throw FsError(kLoad, path, errno);
    // The file system itself keeps no leases (not merely this caller's
    // rights): writers it cannot show are possible there too.
    const bool leaseless = shared || (tryLease && (errno == EINVAL || errno == ENOSYS));

    // Leases are refused here: look for a writer ourselves, and, for a
    // writer that no /proc here shows (one on another machine), ask whether
    // the file has stopped changing.
    loaded.check = WriterCheck::ProcScan;
    if (openForWritingSomewhere(before.st_dev, before.st_ino))
        return beingWritten(path);
    if (leaseless && rules.settled && !rules.settled(before))
        return notSettled(path);
    loaded.bytes = readAll(fd.get(), path, before.st_size, rules.maxBytes);
    struct stat after {};
    if (::fstat(fd.get(), &after) != 0)
        throw FsError(kLoad, path, errno);
    if (!sameContentState(before, after) || openForWritingSomewhere(after.st_dev, after.st_ino))
        return beingWritten(path);
    return loaded;
}

LoadResult loadUnlessBeingWritten(const QByteArray& path, bool tryLease) {
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash < 0    ? QByteArray(".")
                              : slash == 0 ? QByteArray("/")
                                           : path.left(slash);
    Folder opened = [&] {
        try {
            return Folder::open(folder);
        } catch (const FsError& e) {
            throw FsError(kLoad, path, e.systemError()); // named as the caller named it
        }
    }();
    LoadRules rules;
    rules.tryLease = tryLease;
    return loadUnlessBeingWritten(opened, path.mid(slash + 1), rules);
}

} // namespace rostavel::fs
