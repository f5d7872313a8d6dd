/*
 * Turns repeated folder troubles into single event-log entries. Two pieces of state decide what is
 * still to be said: a set of links already named, which only grows, and one flag for refused
 * access, which accessFailed sets and fileTaken clears. The flag is not kept per folder.
 */
#include "service/cycle/FolderNotices.h"

#include "platform/eventlog/EventLog.h"

#include <cerrno>

namespace rostavel {

namespace {

QString shown(const QByteArray& bytes) {
    return QString::fromLocal8Bit(bytes);
}

} // namespace

bool FolderNotices::isAccessRefusal(const fs::FsError& e) {
    const int error = e.systemError();
    return error == EACCES || error == EPERM || error == EROFS;
}

void FolderNotices::skippedLinks(const QString& source, const QByteArray& folder,
                                 const QByteArrayList& links) {
    for (const QByteArray& name : links) {
        // Keyed on the raw bytes, as decoding for display could make two names look alike; /in and
        // a.txt give /in/a.txt.
        const QByteArray key = folder + '/' + name;
        if (m_namedLinks.contains(key))
            continue;
        m_namedLinks.insert(key);
        // Both values go in by one arg call, so a link named a%2.txt is shown unchanged.
        eventlog::error(source, QStringLiteral("%1 in the import folder %2 is a symbolic link; "
                                               "links are never imported or renamed.")
                                    .arg(shown(name), shown(folder)));
    }
}

bool FolderNotices::accessFailed(const QString& source, const QByteArray& folder,
                                 const fs::FsError& e) {
    if (!isAccessRefusal(e))
        return false;
    // A repeated refusal is silent but still returns true, so the result tells the kind of
    // failure, not whether an entry was written.
    if (m_accessDenied)
        return true;
    m_accessDenied = true;
    eventlog::error(source, QStringLiteral("The service may not take files from the import "
                                           "folder %1: %2; nothing is imported until it may.")
                                .arg(shown(folder), e.message()));
    return true;
}

void FolderNotices::fileTaken(const QString& source, const QByteArray& folder) {
    if (!m_accessDenied)
        return;
    m_accessDenied = false;
    eventlog::information(
        source,
        QStringLiteral("Files are taken from the import folder %1 again.").arg(shown(folder)));
}

} // namespace rostavel
