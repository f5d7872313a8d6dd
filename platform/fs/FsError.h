#pragma once

#include "platform/error/Exception.h"

#include <QByteArray>

namespace rostavel::fs {

// A file-system operation that failed. The message names the file (its
// bytes shown as the local 8-bit encoding gives them) and the system's
// reason; systemError() is the errno value behind it (0 when the failure is
// not a system call's, e.g. "not a regular file").
class FsError : public Exception {
public:
    FsError(const QString& what, const QByteArray& path, int systemError);
    FsError(const QString& what, const QByteArray& path, const QString& reason);

    int systemError() const noexcept { return m_errno; }
    const QByteArray& path() const noexcept { return m_path; }

private:
    QByteArray m_path;
    int m_errno = 0;
};

} // namespace rostavel::fs
