/*
 * Follows at most one link at the log's own name, opens the file it leads to and checks the type
 * on the opened descriptor, so a name swapped in between cannot change the answer. Paths are built
 * in stack buffers, because a signal handler may be the caller. Failures come back as -1 with the
 * reason in errno.
 */
#include "platform/excmagic/ReportFile.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rostavel::excmagic {
namespace {

void put(const char* text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, text, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        left -= size_t(n);
    }
}

// One line on stderr, with the priority prefix of an error entry.
void sayRefused(const char* path, const char* why) {
    // The ELOOP branch of openReportFile returns without setting errno again, so the writes here
    // must not change it.
    const int savedErrno = errno;
    put("<3>crash report not written: ");
    put(path);
    put(why);
    errno = savedErrno;
}

// The file the link at `path` leads to, in `out`: its target as it stands
// when absolute, else beside the link. False when it cannot be read or the
// result would not fit.
bool linkTarget(const char* path, char (&out)[PATH_MAX]) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path, target, sizeof target - 1);
    if (n <= 0)
        return false;
    target[n] = '\0';
    size_t folderLength = 0;
    if (target[0] != '/')
        if (const char* slash = std::strrchr(path, '/'))
            folderLength = size_t(slash - path) + 1;
    // A relative target is joined to the link's folder: /opt/rostavel/ExcMagic.Log leading to
    // logs/a gives folderLength 14 and n 6, so 21 bytes with the NUL.
    if (folderLength + size_t(n) + 1 > sizeof out) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(out, path, folderLength);
    std::memcpy(out + folderLength, target, size_t(n) + 1);
    return true;
}

} // namespace

int openReportFile(const char* path, mode_t mode) {
    char target[PATH_MAX];
    const char* file = path;
    struct stat st {};
    if (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
            sayRefused(path, " is a symbolic link that neither root nor this user made, and "
                             "such a link is never followed; remove it\n");
            errno = ELOOP;
            return -1;
        }
        if (!linkTarget(path, target))
            return -1;
        file = target;
    }
    // O_NONBLOCK makes opening a FIFO that has no reader fail at once instead of hanging; one with
    // a reader does open, and the fstat below turns it away.
    const int fd = ::open(
        file, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) {
        if (errno == ELOOP)
            sayRefused(file, " is a symbolic link, and a report is never written through one; "
                             "remove it (the next report makes the file anew)\n");
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        sayRefused(file, " is not a regular file; remove it (the next report makes the file "
                         "anew)\n");
        errno = EINVAL;
        return -1;
    }
    return fd;
}

} // namespace rostavel::excmagic
