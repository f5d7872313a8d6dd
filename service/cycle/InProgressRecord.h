#pragma once

// The in-progress record of an import file: what makes an import survive
// the death of the process (SIGKILL, a crash, a power cut).
//
// While a file is imported, the import folder holds a record of it, a small
// file named ".rostavel-inprogress.<unique>" (it matches neither "*.txt"
// nor "*.csv", so it is never taken as a waiting file, and the dot keeps it
// out of an ordinary listing). The importing process holds an exclusive lock
// on it (fs::LockedFile) for the whole import: a record found unlocked was
// left by a process that ended before the file's last line, and the file is
// imported again, whole, before any other waiting file. A record that a
// living process holds is never touched, so several service instances may
// share one folder.
//
// The record is durable before the file is renamed and before the first
// line runs, and goes only after the file's rows are durable.
#include "platform/fs/LockedFile.h"

#include <QByteArray>
#include <QDateTime>
#include <optional>

namespace rostavel {

inline const QByteArray kRecordPrefix = QByteArrayLiteral(".rostavel-inprogress.");
inline const QByteArray kRecordPattern = QByteArrayLiteral(".rostavel-inprogress.*");
// Where a record is written before it takes its name.
inline const QByteArray kRecordTempPrefix = QByteArrayLiteral(".rostavel-writing.");

// After this many imports of one file that the process did not live to
// finish, the file is no longer imported (a file that kills the service).
inline constexpr int kInterruptedAttemptsLimit = 3;

// What a record holds.
struct InProgress {
    QByteArray original;    // the file's own name
    QDateTime takenAt;      // the clock its done names were made from
    quint64 device = 0;     // the file that was loaded, so that it can be
    quint64 inode = 0;      // found under whichever name it now has
    qint64 size = -1;       // and, with the inode, found again under another
    qint64 modifiedNs = -1; // device number (-1: a record without them)
    bool importing = true;  // false: given back, waiting under its own name
    int interrupted = 0;    // imports of it that the process did not finish

    // One "key=value" line each; names percent-encoded (file names are bytes).
    QByteArray encode() const;
    // nullopt for a record that is not one: a truncated or foreign file, or
    // one whose original is not a plain name (no '/', not "." or "..") of a
    // file the service takes (*.txt, *.csv, or a released *.held). Whoever
    // may write the folder may write a record: what it names must stay
    // inside the folder (and a held file it names meets the deactivation
    // guard again: only a release from outside the folder lets one pass).
    static std::optional<InProgress> decode(const QByteArray& text);
};

// Records are a few hundred bytes; anything larger is not one, and is never
// read whole.
inline constexpr qsizetype kRecordSizeLimit = 4096;

// Where the file of a record is now.
struct TakenFileLocation {
    enum class Where { OwnName, DoneName, Gone } where = Where::Gone;
    QByteArray doneName; // with DoneName
};

// Looks for the record's file: under its own name, or under one of the done
// names made from takenAt, recognised by device and inode, or, on another
// device number, by inode, size and modification time together (another
// file may carry any of those names). Links are never followed.
TakenFileLocation locateTakenFile(const fs::Folder& folder, const InProgress& progress);

} // namespace rostavel
