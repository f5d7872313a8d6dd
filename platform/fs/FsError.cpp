/*
 * Builds the message of a file-system exception as what, quoted path and reason; an errno is
 * turned into text by strerror and kept, while a reason given as text leaves m_errno 0.
 */
#include "platform/fs/FsError.h"

#include <cstring>

namespace rostavel::fs {

namespace {
QString describe(const QString& what, const QByteArray& path, const QString& reason) {
    return QStringLiteral("%1 \"%2\": %3").arg(what, QString::fromLocal8Bit(path), reason);
}
} // namespace

FsError::FsError(const QString& what, const QByteArray& path, int systemError)
    : Exception(describe(what, path, QString::fromLocal8Bit(std::strerror(systemError)))),
      m_path(path), m_errno(systemError) {}

FsError::FsError(const QString& what, const QByteArray& path, const QString& reason)
    : Exception(describe(what, path, reason)), m_path(path) {}

} // namespace rostavel::fs
