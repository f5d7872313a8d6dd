#pragma once

// The deactivation guard: with "Disable Old Employees" on, every file is a
// full roster, so a file cut short (an export that crashed half-way, the
// wrong file, a test export of ten people) would make most of the staff
// inactive at the next poll. With ROSTAVEL_MAX_DEACTIVATIONS set, the cycle
// counts, before any statement of the file runs, how many employees active
// now the file would leave inactive (DeactivationCount.h); over the limit
// the file is held under its held name (DoneName.h) with one error entry,
// and only a release from outside the import folder (ReleaseRecord.h) lets
// the next poll import it, once.
#include "platform/eventlog/EventLog.h"
#include "service/cycle/DeactivationCount.h"
#include "service/cycle/DeactivationLimit.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <QStringList>

namespace rostavel {

// MESSAGE_ID of the entry for a file the guard held.
inline constexpr char kHeldMessageId[] = "d3a1f0c7e2b94a6f8e5c17b2906f4d38";

// What the guard decided about one file.
struct GuardDecision {
    Deactivations deactivations;
    DeactivationLimit limit;
    qint64 allowed = 0; // the limit in employees for the employees active now
    // Why the employees could not be counted (the database's message); such
    // a file is held too, since nothing says it is safe.
    QString failure;

    bool holds() const { return !failure.isEmpty() || deactivations.count() > allowed; }
    // "would make 990 of the 1,000 active employees inactive, more than
    // ROSTAVEL_MAX_DEACTIVATIONS allows (10% of them: 100)", or what kept
    // the guard from counting.
    QString whyText() const;
};

// The error entry of a held file, in one text: "staff.csv would make 990
// of the 1,000 active employees inactive, more than ... allows (...), so it
// was not imported and is held as 030511090702.old.held; nothing was
// changed. If the file is right, release it ... with "<program> --release
// <held name>": the next poll imports it once, without this check.
// Otherwise remove it." When the held name could not be given
// (`renameFailure`, the reason), the file stays under its done name and the
// text says so instead.
QString heldText(const QByteArray& fileName, const GuardDecision& decision,
                 const QByteArray& doneName, const QByteArray& heldName,
                 const QString& renameFailure = {});
// Its fields: MESSAGE_ID (kHeldMessageId), ROSTAVEL_FILE, ROSTAVEL_HELD_NAME,
// and, when the guard could count, ROSTAVEL_DEACTIVATIONS, ROSTAVEL_ACTIVE
// and ROSTAVEL_MAX_DEACTIVATIONS (the limit in employees).
eventlog::Fields heldFields(const QByteArray& fileName, const QByteArray& heldName,
                            const GuardDecision& decision);

} // namespace rostavel
