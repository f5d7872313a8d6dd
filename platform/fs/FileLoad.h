#pragma once

#include "platform/fs/Folder.h"
#include "platform/fs/FsError.h"

#include <QByteArray>
#include <functional>
#include <sys/stat.h>
#include <sys/types.h>
#include <variant>

namespace rostavel::fs {

// How loadUnlessBeingWritten made sure that nobody writes the file.
enum class WriterCheck {
    Lease,    // a read lease was granted and held while reading
    ProcScan, // leases refused here: no open write descriptor in /proc, and
              // size and modification time unchanged across the read
};

struct LoadedFile {
    QByteArray bytes;
    WriterCheck check = WriterCheck::Lease;
    // The file that was read, so that a caller can tell whether the name
    // still leads to it (another writer may replace a file by renaming).
    dev_t device = 0;
    ino_t inode = 0;
    // Its size and modification time as loaded: with the inode they find
    // the file again when its file system comes back under another device
    // number (a remount, another loop or USB order after a reboot).
    qint64 size = 0;
    qint64 modifiedNs = 0;
};

// A file not to be taken yet: a process holds it open for writing, or, where
// that cannot be seen, it has not stopped changing. Unlike a load failure
// (FsError) this passes by itself: the normal course of a file that is
// still being written, which the caller reads, not a fault.
struct FileBusy {
    // Only not settled yet (see LoadRules::settled): no writer was seen, the
    // file merely changed too recently, as a file that another machine
    // writes does.
    bool settling = false;
    // "Cannot load <path>: <why>", worded as a load failure is.
    QString message;
};

// The loaded file, or why it is not to be taken yet.
using LoadResult = std::variant<LoadedFile, FileBusy>;

struct LoadRules {
    // false goes straight to the fallback below (tests of the fallback on
    // machines where leases are granted).
    bool tryLease = true;
    // A file larger than this is refused (EFBIG) before a byte is read, and
    // so is one that grows past it during the read. Negative: no limit.
    qint64 maxBytes = -1;
    // On a file system that keeps no leases (one shared with other
    // machines, or one that refuses leases to everyone): asked with the
    // file's state before the read whether a file in that state has stopped
    // changing (the caller compares it with earlier looks). false refuses
    // the file (FileBusy, settling). A lease refused for want of rights (not the
    // file's owner, no CAP_LEASE) does not count: the /proc scan and the
    // before-and-after check cover that case.
    std::function<bool(const struct stat&)> settled;
};

// Reads a whole file, but only when no process holds it open for writing.
//
// The file is opened read-only and non-blocking (a FIFO or device never
// blocks the caller), relative to its folder's descriptor and never through
// a symbolic link (O_NOFOLLOW: the last part of the path may not be a link;
// the folder part may), and must be a regular file. Then a read lease
// (F_SETLEASE, F_RDLCK) is taken: the kernel grants it only while no
// descriptor of the file is open for writing, by any process, and it keeps
// new writers waiting until it is released, which happens as soon as the
// bytes are read. SIGIO, which a lease break would send, is ignored from the
// first call on (unless the program has its own handler).
//
// On a file system that other machines write (NFS, SMB, FUSE and the like)
// no lease is taken at all: it would keep out this machine's writers only.
//
// Where the lease is refused for a reason other than a writer (EACCES or
// EPERM: not the file's owner and no CAP_LEASE; EINVAL or ENOSYS: a file
// system without leases), the fallback looks for a write descriptor of the
// same file in every /proc/<pid>/fd that the caller may read, and also
// refuses a file whose size or modification time changed while it was read.
// A writer of another user that the caller cannot see in /proc and that
// stays idle during the read is not detected there; an unprivileged caller
// sees only its own user's processes, so the fallback is a size-and-time
// check for files that others write. That is why the registered service,
// which runs as its own user, keeps CAP_LEASE (see UnitHardening.cpp): the
// lease then holds for files of any owner on a local file system.
//
// Gives FileBusy when the file is open for writing by another process or
// not settled (see LoadRules), and throws FsError naming the file and the
// reason for anything else: cannot open, a symbolic link, not a regular
// file, larger than the limit, read error.
LoadResult loadUnlessBeingWritten(const Folder& folder, const QByteArray& name,
                                  const LoadRules& rules = {});
LoadResult loadUnlessBeingWritten(const QByteArray& path, bool tryLease = true);

} // namespace rostavel::fs
