#pragma once

#include "platform/fs/FsError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>

namespace rostavel::fs {

// An open folder. Every operation on its entries goes through the one
// descriptor held here (openat, renameat, unlinkat, fstatat), never through
// a path joined from a name: a folder moved or swapped between two steps of
// one piece of work cannot make them act on two different folders, and a
// name read out of the folder (or out of a file in it) reaches nothing
// outside it. The folder's own path may be a link when it is opened (whoever
// chose the folder chose where it leads); no entry of it is ever followed.
//
// Copies share nothing but the folder: each holds its own descriptor (dup).
class Folder {
public:
    // Opens the folder for listing and for work on its entries. Throws
    // FsError with the system's reason (ENOENT, EACCES, ENOTDIR...).
    static Folder open(const QByteArray& path);

    Folder(const Folder& other);
    Folder& operator=(const Folder& other);
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    ~Folder();

    int fd() const { return m_fd; }
    // The path it was opened by: for messages only, never for access.
    const QByteArray& path() const { return m_path; }
    // "path/name", for messages only.
    QByteArray shown(QByteArrayView name) const;

    // The entry itself, never what a link of that name leads to; nullopt
    // (errno set) when there is none or it cannot be looked at.
    std::optional<struct stat> entry(const QByteArray& name) const;

    // Flushes the folder's entries (a rename or removal in it) to the
    // device. Throws FsError.
    void sync() const;

    // A new file `<tempPrefix><random>` in the folder, created exclusively
    // and never through a link, mode `mode` less the umask, locked (flock,
    // exclusive) and holding `content` flushed to the device. Returns its
    // open descriptor and puts its name into `name`. Throws FsError; nothing
    // is left behind then.
    int writeLockedTemporary(const QByteArray& tempPrefix, QByteArrayView content, mode_t mode,
                             QByteArray& name) const;

    // Ends the work on a temporary of writeLockedTemporary: renames it to
    // `name` (replacing whatever stands there, a link too, never what a link
    // leads to) unless `failed` already holds an errno, closes `fd`, and
    // flushes the folder. On failure the temporary goes and the errno is
    // returned; 0 once the content has the name (a failed flush then leaves
    // it in place and is not reported as a failed write).
    int publishTemporary(int fd, const QByteArray& temporary, const QByteArray& name,
                         int failed) const;

private:
    Folder(QByteArray path, int fd) : m_path(std::move(path)), m_fd(fd) {}
    // Opens a folder below this one without following a link (NoFollowFile.h).
    friend Folder openSubfolder(const Folder& parent, const QByteArray& name, bool create,
                                mode_t mode);

    QByteArray m_path;
    int m_fd = -1;
};

// Nanoseconds since the epoch of a file's last modification.
inline qint64 modifiedNs(const struct stat& st) {
    return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// True for a name of one entry: not empty, no '/', no NUL, not "." or "..".
bool isEntryName(QByteArrayView name);

} // namespace rostavel::fs
