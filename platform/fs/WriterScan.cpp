/*
 * Walks /proc to learn whether a file is open for writing in any process it can look into. Each
 * numeric folder is a process and each numeric entry of its fd folder a descriptor; one that leads
 * to the wanted file is looked up again in fdinfo for its access mode. The answer is a snapshot,
 * since descriptors may open and close during the walk.
 */
#include "platform/fs/WriterScan.h"

#include <QByteArray>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rostavel::fs {

namespace {

bool allDigits(const char* s) {
    if (!*s)
        return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9')
            return false;
    return true;
}

// The open flags of one descriptor, from /proc/<pid>/fdinfo/<fd>
// ("flags:\t0100002"), or -1 when they cannot be read.
int openFlags(const QByteArray& pid, const char* fd) {
    const QByteArray path = "/proc/" + pid + "/fdinfo/" + fd;
    const int f = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (f < 0)
        return -1;
    char buf[512];
    // One byte is kept back for the NUL that strstr and strtol rely on.
    const ssize_t n = ::read(f, buf, sizeof buf - 1);
    ::close(f);
    if (n <= 0)
        return -1;
    buf[n] = '\0';
    const char* flags = std::strstr(buf, "flags:");
    if (!flags)
        return -1;
    // The number is octal and follows the six characters of "flags:"; strtol skips the tab.
    // "0100002" ends in access mode 2, O_RDWR.
    return int(std::strtol(flags + 6, nullptr, 8));
}

} // namespace

bool openForWritingSomewhere(dev_t device, ino_t inode) {
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return false;
    bool found = false;
    while (!found) {
        const dirent* p = ::readdir(proc);
        if (!p)
            break;
        if (!allDigits(p->d_name))
            continue;
        const QByteArray pid(p->d_name);
        const QByteArray fdDir = "/proc/" + pid + "/fd";
        DIR* fds = ::opendir(fdDir.constData());
        if (!fds)
            continue; // gone, or not ours to look at
        // Owned by `fds`: closedir closes it too.
        const int fdsFd = ::dirfd(fds);
        while (const dirent* e = ::readdir(fds)) {
            if (!allDigits(e->d_name))
                continue;
            struct stat st {};
            // stat through the magic link reaches the open file itself.
            if (::fstatat(fdsFd, e->d_name, &st, 0) != 0)
                continue;
            // Inode numbers are unique only within one device, so both must match.
            if (st.st_dev != device || st.st_ino != inode)
                continue;
            const int flags = openFlags(pid, e->d_name);
            // -1 has to be ruled out first: masked, it would look like a writer.
            if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY) {
                found = true;
                break;
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return found;
}

} // namespace rostavel::fs
