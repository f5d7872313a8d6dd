/*
 * Writes whole buffers to a descriptor, going on after short writes, and builds file appending on
 * that loop.
 */
#include "platform/fs/FileAppend.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace rostavel::fs {

bool writeAll(int fd, QByteArrayView bytes) {
    const char* p = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so the caller would otherwise read a stale
            // one.
            if (n == 0)
                errno = EIO;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

bool appendToFile(const QByteArray& path, QByteArrayView bytes, mode_t mode) {
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, bytes);
    // close may change errno, and the caller needs the reason the write failed.
    const int savedErrno = errno;
    ::close(fd);
    errno = savedErrno;
    return written;
}

} // namespace rostavel::fs
