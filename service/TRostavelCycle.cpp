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
#include "service/WholeFileImport.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace rostavel {

namespace {

const QList<QByteArray> kWaitingPatterns = {QByteArrayLiteral("*.txt"), QByteArrayLiteral("*.csv")};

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

// Attempts at one line; see importLine.
constexpr int kLineAttempts = 3;

// Imports one line. A statement that fails because the connection broke
// under it (a server that is restarted) looks like any refusal, and the
// reset that follows may open the connection again at once: the line would
// then be lost although the database is back. So a line that did not come
// through is tried again while the connection is open, up to kLineAttempts
// times; every attempt is an insert or an update of the same row, so a
// repeat changes nothing that the first attempt did.
LineOutcome importLine(TRostavel& m, const QByteArray& line) {
    LineOutcome outcome;
    bool deptCreated = false;
    for (int attempt = 0; attempt < kLineAttempts; ++attempt) {
        outcome = importEmployeeLine(m, line);
        deptCreated = deptCreated || outcome.deptCreated;
        if (outcome.result == LineResult::Inserted || outcome.result == LineResult::Updated ||
            !m.dbData.connected())
            break;
    }
    outcome.deptCreated = deptCreated;
    return outcome;
}

// Whether the name leads to the very file that was loaded.
bool stillTheLoadedFile(const QByteArray& path, const fs::LoadedFile& loaded) {
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) // a link: the file it leads to
        return true;                        // cannot tell: keep the usual course
    return st.st_dev == loaded.device && st.st_ino == loaded.inode;
}

QString shown(const QByteArray& fileName) {
    return QString::fromLocal8Bit(fileName);
}

} // namespace

void ListFileDir(const QByteArray& folder, QByteArrayList& FileList, int* folderError) {
    FileList.clear();
    for (const QByteArrayList& group : fs::listFiles(folder, kWaitingPatterns, folderError))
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
            if (!m_databaseUnreachable) {
                m_databaseUnreachable = true;
                eventlog::error(host().eventSource,
                                QStringLiteral("The database cannot be reached; imports wait "
                                               "until it can: %1")
                                    .arg(e.message()));
            }
            return;
        }
    }
    if (m_databaseUnreachable) {
        m_databaseUnreachable = false;
        eventlog::information(host().eventSource,
                              QStringLiteral("The database can be reached again; imports resume."));
    }
    ReadNextMessage();
}

void TRostavel::ReadNextMessage() {
    if (Tavrellaath.isEmpty())
        return;
    int folderError = 0;
    ListFileDir(Tavrellaath, FileListBox, &folderError);
    // A folder that cannot be read lists nothing; say so once per outage, or
    // the service would poll in silence for as long as it lasts.
    if (folderError != 0 && !m_folderUnreadable) {
        m_folderUnreadable = true;
        eventlog::error(host().eventSource,
                        QStringLiteral("The import folder %1 cannot be read: %2; nothing is "
                                       "imported until it can.")
                            .arg(shown(Tavrellaath), QString::fromLocal8Bit(::strerror(folderError))));
    } else if (folderError == 0 && m_folderUnreadable) {
        m_folderUnreadable = false;
        eventlog::information(host().eventSource,
                              QStringLiteral("The import folder %1 can be read again.")
                                  .arg(shown(Tavrellaath)));
    }
    if (FileListBox.isEmpty())
        return;
    const QByteArray name = FileListBox.first();
    QElapsedTimer clock;
    clock.start();

    InFile.clear();
    fs::LoadedFile loaded;
    try {
        loaded = fs::loadUnlessBeingWritten(inFolder(Tavrellaath, name));
        InFile = fs::splitLines(loaded.bytes);
        loaded.bytes.clear(); // the lines hold the text now; keep one copy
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
    if (!stillTheLoadedFile(inFolder(Tavrellaath, summary.doneName), loaded)) {
        // Another file took the name between loading and renaming (a writer
        // that replaces files by renaming): the lines in hand are not that
        // file's. Give it its name back; the next tick loads it.
        try {
            fs::renameNoReplace(inFolder(Tavrellaath, summary.doneName),
                                inFolder(Tavrellaath, name));
        } catch (const fs::FsError& e) {
            excmagic::reportHandled(e);
            eventlog::error(host().eventSource,
                            QStringLiteral("%1 was replaced while it was being taken; the new file "
                                           "could not get its own name back and stays as %2: %3")
                                .arg(shown(name), shown(summary.doneName), e.message()));
        }
        return;
    }
    summary.linesRead = InFile.size();

    bool databaseLost = false;
    // When whole-file import is on and takes the file, it has done the
    // deactivate-all and every line; otherwise the lines run one by one.
    const bool wholeFile = importWholeFile(*this, InFile, summary);
    if (DisableEmp && !wholeFile) {
        try {
            qryEmptyEmp.ExecSQL();
        } catch (const Exception& e) {
            excmagic::reportHandled(e);
            ResetCon();
            databaseLost = !dbData.connected();
            // The connection broke under the statement and the reset opened it
            // again (a restarted server): run it again, or every employee the
            // file leaves out would stay active.
            if (!databaseLost) {
                try {
                    qryEmptyEmp.ExecSQL();
                } catch (const Exception& again) {
                    excmagic::reportHandled(again);
                    ResetCon();
                    databaseLost = !dbData.connected();
                }
            }
        }
    }
    for (const QByteArray& line : std::as_const(InFile)) {
        if (databaseLost || wholeFile)
            break;
        if (line.isEmpty())
            continue;
        const LineOutcome outcome = importLine(*this, line);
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
