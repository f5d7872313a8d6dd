// The deactivation guard in the import cycle: the count before a file's
// first statement, holding a file, and taking up a released one.
#include "platform/eventlog/EventLog.h"
#include "platform/excmagic/ExcMagic.h"
#include "platform/fs/FsError.h"
#include "platform/fs/Rename.h"
#include "platform/servicehost/ServiceNotify.h"
#include "service/TRostavel.h"
#include "service/cycle/DeactivationGuard.h"
#include "service/cycle/DoneName.h"
#include "service/cycle/InProgressRecord.h"
#include "service/cycle/ReleaseRecord.h"
#include "service/report/ImportSummary.h"

#include <QLocale>

namespace rostavel {

namespace {

QString shown(const QByteArray& fileName) {
    return QString::fromLocal8Bit(fileName);
}

} // namespace

bool TRostavel::PassesDeactivationGuard(const fs::Folder& folder, TakenFile& file,
                                        const ImportSummary& summary) {
    if (!DisableEmp || !Limits.maxDeactivations)
        return true;
    // Released by an operator: once, whatever the count.
    if (file.released || m_releasedFiles.remove({file.progress.device, file.progress.inode})) {
        file.released = true;
        return true;
    }
    GuardDecision decision;
    decision.limit = *Limits.maxDeactivations;
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            decision.deactivations = fileDeactivations(*this, InFile);
            decision.failure.clear();
            break;
        } catch (const Exception& e) {
            excmagic::reportHandled(e);
            decision.failure = e.message();
            // A server that went away and came back answers the second
            // time; one that stays away takes the file back, whole, to the
            // next poll that reaches it; a refusal holds the file.
            ResetCon();
            if (!dbData.connected()) {
                GiveFileBack(folder, file, GiveBack::DatabaseLost, summary);
                return false;
            }
        }
    }
    decision.allowed = decision.limit.allowed(decision.deactivations.active);
    if (!decision.holds())
        return true;
    HoldFile(folder, file, decision);
    return false;
}

void TRostavel::HoldFile(const fs::Folder& folder, TakenFile& file, const GuardDecision& decision) {
    const QByteArray held = heldName(file.doneName);
    QString renameFailure;
    try {
        fs::renameNoReplace(folder, file.doneName, held);
        folder.sync();
    } catch (const fs::FsError& e) {
        excmagic::reportHandled(e);
        if (!folder.entry(held)) // not renamed (a failed flush leaves it renamed all the same)
            renameFailure = e.message();
    }
    // Nothing of it ran: there is no import to take up again.
    try {
        file.record->remove();
    } catch (const fs::FsError& e) {
        excmagic::reportHandled(e);
    }
    const QByteArray& name = file.progress.original;
    eventlog::error(host().eventSource,
                    heldText(name, decision, file.doneName, held, renameFailure),
                    heldFields(name, held, decision));
    const QLocale numbers(QLocale::English);
    servicehost::setStatusDetail(
        decision.failure.isEmpty()
            ? QStringLiteral("held %1 as %2: it would make %3 of %4 active employees inactive")
                  .arg(shown(name), shown(held),
                       numbers.toString(qint64(decision.deactivations.count())),
                       numbers.toString(qint64(decision.deactivations.active)))
            : QStringLiteral("held %1 as %2: the active employees could not be counted")
                  .arg(shown(name), shown(held)));
}

std::optional<TakenFile> TRostavel::TakeReleasedFile(const fs::Folder& folder,
                                                     const QByteArrayList& held) {
    if (held.isEmpty())
        return std::nullopt;
    const QList<Release> releases = readReleases(Tavrellaath);
    for (const QByteArray& name : held) {
        for (const Release& release : releases) {
            if (release.heldName != name)
                continue;
            const std::optional<struct stat> st = folder.entry(name);
            if (!st || !release.matches(*st)) {
                // Renamed, replaced or changed since it was released: not
                // the file the operator looked at.
                if (!m_releasesNotHonoured.contains(release.recordName())) {
                    m_releasesNotHonoured.insert(release.recordName());
                    eventlog::ReportEvent(
                        host().eventSource, eventlog::EntryType::Warning,
                        QStringLiteral("The release of %1 by %2 is not honoured: the file has "
                                       "been renamed, replaced or changed since it was "
                                       "released. Release it again if it is still right.")
                            .arg(shown(name), release.by),
                        fileFields(name));
                }
                continue;
            }
            NotTaken why;
            std::optional<TakenFile> file = TakeWaitingFile(folder, name, {}, 0, &why);
            if (!file) {
                if (why.kind == NotTaken::Kind::PassedOver)
                    eventlog::error(host().eventSource, why.text);
                return std::nullopt;
            }
            // The file loaded is the one released, unless it was swapped
            // between the look and the load: then the guard counts as usual.
            file->released =
                file->progress.device == release.device && file->progress.inode == release.inode;
            if (file->released)
                eventlog::information(
                    host().eventSource,
                    QStringLiteral("%1, released by %2, is imported now as %3, without the "
                                   "deactivation check.")
                        .arg(shown(name), release.by, shown(file->doneName)),
                    fileFields(name, file->doneName));
            return file;
        }
    }
    return std::nullopt;
}

} // namespace rostavel
