#include "platform/fs/FileLoad.h"

#include "platform/fs/WriterScan.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace rostavel::fs {

namespace {

const QString kLoad = QStringLiteral("Cannot load");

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

QByteArray readAll(int fd, const QByteArray& path, qint64 sizeHint) {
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
        bytes.append(chunk, n);
    }
}

// Opens the file read-only below its folder's descriptor, never through a
// link: the folder part of the path may be a link (whoever chose the folder
// chose where it leads), but the file's own name may not, so a name swapped
// for a link after it was listed is refused (ELOOP) instead of followed.
int openNoFollow(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder =
        slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
    const QByteArray name = slash < 0 ? path : path.mid(slash + 1);
    const Fd dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return -1;
    return ::openat(dir.get(), name.constData(),
                    O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
}

[[noreturn]] void throwBeingWritten(const QByteArray& path) {
    throw FsError(kLoad, path, QStringLiteral("the file is open for writing by another process"));
}

bool sameContentState(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

} // namespace

LoadedFile loadUnlessBeingWritten(const QByteArray& path, bool tryLease) {
    ignoreLeaseBreakSignal();
    Fd fd(openNoFollow(path));
    if (fd.get() < 0 && errno == ELOOP)
        throw FsError(kLoad, path, QStringLiteral("a symbolic link, never followed"));
    if (fd.get() < 0)
        throw FsError(kLoad, path, errno);
    struct stat before {};
    if (::fstat(fd.get(), &before) != 0)
        throw FsError(kLoad, path, errno);
    if (!S_ISREG(before.st_mode))
        throw FsError(kLoad, path, QStringLiteral("not a regular file"));

    LoadedFile loaded;
    loaded.device = before.st_dev;
    loaded.inode = before.st_ino;
    loaded.size = before.st_size;
    loaded.modifiedNs = qint64(before.st_mtim.tv_sec) * 1000000000 + before.st_mtim.tv_nsec;
    if (tryLease && ::fcntl(fd.get(), F_SETLEASE, F_RDLCK) == 0) {
        loaded.check = WriterCheck::Lease;
        try {
            loaded.bytes = readAll(fd.get(), path, before.st_size);
        } catch (...) {
            ::fcntl(fd.get(), F_SETLEASE, F_UNLCK);
            throw;
        }
        // Release at once: a writer that arrived meanwhile waits only for this.
        ::fcntl(fd.get(), F_SETLEASE, F_UNLCK);
        return loaded;
    }
    if (tryLease && (errno == EAGAIN || errno == EBUSY))
        throwBeingWritten(path); // someone holds it open for writing
    if (tryLease && errno != EACCES && errno != EPERM && errno != EINVAL && errno != ENOSYS)
        throw FsError(kLoad, path, errno);

    // Leases are refused here: look for a writer ourselves.
    loaded.check = WriterCheck::ProcScan;
    if (openForWritingSomewhere(before.st_dev, before.st_ino))
        throwBeingWritten(path);
    loaded.bytes = readAll(fd.get(), path, before.st_size);
    struct stat after {};
    if (::fstat(fd.get(), &after) != 0)
        throw FsError(kLoad, path, errno);
    if (!sameContentState(before, after) || openForWritingSomewhere(after.st_dev, after.st_ino))
        throwBeingWritten(path);
    return loaded;
}

} // namespace rostavel::fs
