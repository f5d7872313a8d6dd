#include "service/ReadableByAll.h"

#include "platform/db/ConnectionString.h"
#include "platform/eventlog/EventLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <sys/stat.h>

namespace rostavel {
namespace {

// The path as a shell reads it back: as it stands when it holds nothing a
// shell would take apart, else in single quotes.
QString shellWord(const QString& path) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_@%+=:,./-]+$"));
    if (plain.match(path).hasMatch())
        return path;
    QString quoted = path;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

void warnIfReadableByAll(const QString& source, const QString& path, const QString& what,
                         const QString& holds) {
    struct stat st {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return;
    if (!(st.st_mode & S_IROTH))
        return;
    eventlog::ReportEvent(
        source, eventlog::EntryType::Warning,
        QStringLiteral("%1 %2 can be read by every local user (mode %3), and %4. Close it "
                       "to other users with \"chmod o-rwx %5\".")
            .arg(what, path, QStringLiteral("%1").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0')),
                 holds, shellWord(path)));
}

} // namespace

QString sqliteFileOf(const QString& connectionString) {
    try {
        const QString source = db::ConnectionString::parse(connectionString).value(u"Data Source");
        return source.isEmpty() ? QString() : QDir::cleanPath(source);
    } catch (const std::exception&) {
        // The connection opened with this very string; a string it could
        // read but this cannot is no reason to stop the start-up.
        return QString();
    }
}

void warnReadableByAll(const QString& eventSource, const QString& databaseFile,
                       const QString& keyFile) {
    if (!databaseFile.isEmpty()) {
        // The file itself where the name is a link: its mode is what counts.
        const QFileInfo info(databaseFile);
        const QString file =
            info.canonicalFilePath().isEmpty() ? info.absoluteFilePath() : info.canonicalFilePath();
        const QString holds = QStringLiteral("it holds the staff records");
        warnIfReadableByAll(eventSource, file, QStringLiteral("The database file"), holds);
        for (const char* suffix : {"-wal", "-shm"})
            warnIfReadableByAll(eventSource, file + QLatin1String(suffix),
                                QStringLiteral("The database file"), holds);
        warnIfReadableByAll(eventSource, QFileInfo(file).absolutePath(),
                            QStringLiteral("The database folder"),
                            QStringLiteral("it lists the database's files"));
    }
    warnIfReadableByAll(eventSource, keyFile, QStringLiteral("The key file"),
                        QStringLiteral("it holds the database password"));
}

} // namespace rostavel
