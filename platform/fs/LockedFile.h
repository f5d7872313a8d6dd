#pragma once

#include "platform/fs/Folder.h"
#include "platform/fs/FsError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

namespace rostavel::fs {

// A small file of a folder that one process holds an exclusive lock on
// (flock) for as long as it keeps this object, durable on the device at
// every change. Other processes see at once whether a living process holds
// it: the kernel drops the lock when its holder ends, however it ends
// (SIGKILL, a crash), so a file found unlocked was left behind.
//
// The lock never leaves the file while it is visible under its name: the
// content is written to a temporary file in the same folder, locked there,
// flushed, and only then renamed into place; then the folder is flushed.
// A process that opens the name therefore finds it locked or finds its
// holder gone, never a file in the middle of being written.
class LockedFile {
public:
    // Publishes a new file `folder/<prefix><unique>` holding `content`, locked
    // by this object and durable (file and folder flushed) before it
    // returns. The temporary is named `<tempPrefix><unique>`, which must match
    // nothing a reader looks for. Throws FsError (nothing is left behind).
    static LockedFile create(const Folder& folder, const QByteArray& prefix,
                             const QByteArray& tempPrefix, QByteArrayView content);
    static LockedFile create(const QByteArray& folder, const QByteArray& prefix,
                             const QByteArray& tempPrefix, QByteArrayView content) {
        return create(Folder::open(folder), prefix, tempPrefix, content);
    }

    // Locks the file `folder/name` when no living process holds it: nullopt
    // when another holds it, or it is gone (or replaced) by the time it is
    // locked. Throws FsError when it cannot be opened for another reason, or
    // when the name is a link, a folder, a FIFO or anything but a regular
    // file (never followed, never blocking).
    static std::optional<LockedFile> claim(const Folder& folder, const QByteArray& name);
    static std::optional<LockedFile> claim(const QByteArray& folder, const QByteArray& name) {
        return claim(Folder::open(folder), name);
    }

    LockedFile(LockedFile&& other) noexcept;
    LockedFile& operator=(LockedFile&& other) noexcept;
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
    // Lets go of the lock; the file stays.
    ~LockedFile();

    const QByteArray& name() const { return m_name; }

    // The whole content, when it is at most `limit` bytes. Throws FsError
    // (EFBIG when it is larger: nothing more than the limit is read).
    QByteArray read(qsizetype limit) const;

    // Replaces the content atomically and durably, keeping the lock (the new
    // file is locked before it takes the name). Throws FsError; the old
    // content then stays.
    void replace(QByteArrayView content, const QByteArray& tempPrefix);

    // Removes the file and flushes the folder, then lets go of the lock.
    // Throws FsError when the name cannot be removed (the lock is kept).
    void remove();

private:
    LockedFile(Folder folder, QByteArray name, int fd);
    void release() noexcept;

    Folder m_folder; // its own descriptor of the folder, for as long as the file is held
    QByteArray m_name;
    int m_fd = -1;
};

// Flushes a folder's entries (a rename or removal in it) to the device.
// Throws FsError.
void syncFolder(const QByteArray& folder);
inline void syncFolder(const Folder& folder) {
    folder.sync();
}

} // namespace rostavel::fs
