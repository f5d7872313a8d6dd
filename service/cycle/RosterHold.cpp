/*
 * Reports that rosters wait behind a file that cannot be taken, once for each change of file or
 * reason rather than at each call. holds compares both with the pair it remembered and, when
 * either differs, writes a warning and returns a status text. ends writes the closing entry and
 * empties the pair. Without that call, the same file stuck again for the same reason would go
 * unreported.
 */
#include "service/cycle/RosterHold.h"

#include "platform/eventlog/EventLog.h"

#include <QLocale>
#include <cerrno>
#include <pwd.h>
#include <vector>

namespace rostavel {

namespace {

QString shown(const QByteArray& fileName) {
    return QString::fromLocal8Bit(fileName);
}

// At most this many of the files behind are named; the rest are counted.
constexpr qsizetype kNamedBehind = 5;

// Seven files give five names and " and 2 more"; exactly five give no such ending.
QString namedFiles(const QByteArrayList& files) {
    QStringList names;
    for (qsizetype i = 0; i < files.size() && i < kNamedBehind; ++i)
        names << shown(files[i]);
    QString text = names.join(QStringLiteral(", "));
    if (files.size() > kNamedBehind)
        text += QStringLiteral(" and %1 more").arg(files.size() - kNamedBehind);
    return text;
}

QString filesWaiting(qsizetype count) {
    return count == 1
               ? QStringLiteral("1 file waits")
               : QStringLiteral("%1 files wait").arg(QLocale(QLocale::English).toString(count));
}

// What the operator can do about the cause, besides moving the file away.
QString remedy(const RosterHold::Cause& cause) {
    // Comes before the error code, so a file still being written gets this advice even when an
    // error is set as well.
    if (cause.stillWritten)
        return QStringLiteral("let its writer finish it (or end the writer)");
    // Without an error the value is 0, which leads to the general advice.
    switch (cause.error ? cause.error->systemError() : 0) {
    case EFBIG:
        return QStringLiteral("raise ROSTAVEL_MAX_FILE_MB if it is a real roster");
    case EACCES:
    case EPERM:
    case EROFS:
        return QStringLiteral("let the service's user read and rename it (its mode and ACL; an "
                              "immutable file: chattr -i)");
    case EEXIST:
        return QStringLiteral("move old done files out of the folder, so that a done name is free");
    default:
        return QStringLiteral("mend what the cause names");
    }
}

} // namespace

QString accountName(uid_t uid) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it knows no limit, hence the fallback size.
    std::vector<char> buffer(size > 0 ? size_t(size) : size_t(16384));
    passwd entry{};
    passwd* found = nullptr;
    // An unknown user is no error: the call returns 0 and leaves found null, so both are tested.
    // The name points into buffer and is copied out before that goes.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QStringLiteral("uid %1").arg(uid);
}

std::optional<QString> RosterHold::holds(const QString& source, const QByteArray& folder,
                                         const QByteArray& file, std::optional<uid_t> owner,
                                         const Cause& cause, const QByteArrayList& behind,
                                         const QDateTime& now) {
    // The reason is compared as text, so wording that varies between polls would bring a new entry
    // each time. Owner and waiting files are not compared: more files joining the queue stay
    // unreported.
    if (file == m_file && cause.why == m_why)
        return std::nullopt;
    m_file = file;
    m_why = cause.why;
    const QString ownerText =
        owner ? QStringLiteral(" (owner %1)").arg(accountName(*owner)) : QString();
    // The texts go into one arg call, which replaces all the places in a single pass: a file name
    // holding "%2" is not filled in again.
    eventlog::ReportEvent(
        source, eventlog::EntryType::Warning,
        QStringLiteral("Imports wait behind %1%2 in the import folder %3, which cannot be taken: "
                       "%4. With \"Disable Old Employees\" on every file is a full roster, so "
                       "the files after it wait rather than be undone by it later: %5. To go "
                       "on, %6, or move it out of the import folder if it is not to be "
                       "imported; the files behind it are then imported in name order.")
            .arg(shown(file), ownerText, shown(folder), cause.why, namedFiles(behind),
                 remedy(cause)),
        {{QByteArrayLiteral("ROSTAVEL_FILE"), file},
         {QByteArrayLiteral("ROSTAVEL_FILES_HELD"), QByteArray::number(behind.size())}});
    // Count and time are those of this report, and a new reason for the same file starts "since"
    // afresh.
    return QStringLiteral("not importing: %1%2 cannot be taken; %3 behind it (since %4)")
        .arg(shown(file), ownerText, filesWaiting(behind.size()),
             now.toString(QStringLiteral("HH:mm")));
}

bool RosterHold::ends(const QString& source, const QByteArray& folder) {
    // With no hold remembered this does nothing, so it may be called at any poll.
    if (m_file.isEmpty())
        return false;
    eventlog::information(source,
                          QStringLiteral("%1 in the import folder %2 no longer holds the files "
                                         "after it; imports go on in name order.")
                              .arg(shown(m_file), shown(folder)));
    m_file.clear();
    m_why.clear();
    return true;
}

} // namespace rostavel
