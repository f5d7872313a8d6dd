#include "platform/eventlog/EventLog.h"
#include "platform/excmagic/ExcMagic.h"
#include "platform/fs/DirectoryListing.h"
#include "platform/fs/FileLoad.h"
#include "platform/fs/LineSplit.h"
#include "platform/fs/Rename.h"
#include "platform/service/ServiceNotify.h"
#include "service/DoneName.h"
#include "service/EmployeeImport.h"
#include "service/ImportSummary.h"
#include "service/TRostavel.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <cerrno>

namespace rostavel {

namespace {

const QList<QByteArray> kWaitingPatterns = {QByteArrayLiteral("*.txt"), QByteArrayLiteral("*.csv")};

// Set while a tick has found the database unreachable, so that an outage
// gives one error entry, not one per tick.
constexpr char kReconnectFailingProperty[] = "rostavelReconnectFailing";

QByteArray inFolder(const QByteArray& folder, const QByteArray& name) {
    return folder + '/' + name;
}

// Renames the file to the first free done name and returns that name. Only
// an existing target moves on to the next name, up to kDoneNameAttempts;
// any other failure (the file is gone, no right to rename, ...) ends the
// attempts at once. Throws fs::FsError with the last failure.
QByteArray renameToDoneName(const QByteArray& folder, const QByteArray& name,
                            const QDateTime& takenAt) {
    const QByteArray from = inFolder(folder, name);
    for (int attempt = 0;; ++attempt) {
        const QByteArray done = doneName(name, takenAt, attempt);
        try {
            fs::renameNoReplace(from, inFolder(folder, done));
            return done;
        } catch (const fs::FsError& e) {
            if (e.systemError() != EEXIST || attempt + 1 >= kDoneNameAttempts)
                throw;
        }
    }
}

QString shown(const QByteArray& fileName) {
    return QString::fromLocal8Bit(fileName);
}

} // namespace

void ListFileDir(const QByteArray& folder, QByteArrayList& FileList) {
    FileList.clear();
    for (const QByteArrayList& group : fs::listFiles(folder, kWaitingPatterns))
        FileList += group;
}

void TRostavel::Timer1Timer() {
    Timer1.stop();
    const auto rearm = qScopeGuard([this] { Timer1.start(); });
    if (Tavrellaath.isEmpty())
        return;
    if (!dbData.connected()) {
        // A reset that could not reopen left the connection closed: try once
        // per tick, so imports resume when the database is back.
        try {
            dbData.open();
        } catch (const Exception& e) {
            excmagic::reportHandled(e);
            if (!property(kReconnectFailingProperty).toBool()) {
                setProperty(kReconnectFailingProperty, true);
                eventlog::error(host().eventSource,
                                QStringLiteral("The database cannot be reached; imports wait "
                                               "until it can: %1")
                                    .arg(e.message()));
            }
            return;
        }
    }
    if (property(kReconnectFailingProperty).toBool()) {
        setProperty(kReconnectFailingProperty, false);
        eventlog::information(host().eventSource,
                              QStringLiteral("The database can be reached again; imports resume."));
    }
    ReadNextMessage();
}

void TRostavel::ReadNextMessage() {
    if (Tavrellaath.isEmpty())
        return;
    ListFileDir(Tavrellaath, FileListBox);
    if (FileListBox.isEmpty())
        return;
    const QByteArray name = FileListBox.first();
    QElapsedTimer clock;
    clock.start();

    InFile.clear();
    try {
        InFile = fs::splitLines(fs::loadUnlessBeingWritten(inFolder(Tavrellaath, name)).bytes);
    } catch (const fs::FsError& e) {
        // Still being written, gone, or not ours to read: it stays first in
        // line and is tried again at the next tick.
        excmagic::reportHandled(e);
        return;
    }
    const auto dropLines = qScopeGuard([this] { InFile.clear(); });

    ImportSummary summary;
    summary.fileName = name;
    try {
        summary.doneName = renameToDoneName(Tavrellaath, name, host().now());
    } catch (const fs::FsError& e) {
        // Not renamed, so not imported: a file that keeps its own name would
        // be imported a second time at a later tick.
        excmagic::reportHandled(e);
        return;
    }
    summary.linesRead = InFile.size();

    bool databaseLost = false;
    if (DisableEmp) {
        try {
            qryEmptyEmp.ExecSQL();
        } catch (const Exception& e) {
            excmagic::reportHandled(e);
            ResetCon();
            databaseLost = !dbData.connected();
        }
    }
    for (const QByteArray& line : std::as_const(InFile)) {
        if (databaseLost)
            break;
        if (line.isEmpty())
            continue;
        const LineOutcome outcome = importEmployeeLine(*this, line);
        summary.count(outcome);
        // A reset that could not reopen: every further line would wait for a
        // login time-out and be lost.
        databaseLost = outcome.result == LineResult::Abandoned && !dbData.connected();
    }
    summary.elapsedMs = clock.elapsed();
    eventlog::information(host().eventSource, summary.text());
    // The last file's summary also follows the state in the service
    // manager's status line (systemctl status Rostavel).
    service::setStatusDetail(summary.text());

    if (!databaseLost)
        return;
    // Put the file back so that it is imported again, whole, once the
    // database is back: every line is an insert or an update, so a second
    // pass gives the same rows.
    try {
        fs::renameNoReplace(inFolder(Tavrellaath, summary.doneName), inFolder(Tavrellaath, name));
        eventlog::error(host().eventSource,
                        QStringLiteral("The database was lost while importing %1; the file is "
                                       "back under its own name and will be imported again.")
                            .arg(shown(name)));
    } catch (const fs::FsError& e) {
        excmagic::reportHandled(e);
        eventlog::error(host().eventSource,
                        QStringLiteral("The database was lost while importing %1; the file "
                                       "could not get its own name back and stays as %2: %3")
                            .arg(shown(name), shown(summary.doneName), e.message()));
    }
}

} // namespace rostavel
