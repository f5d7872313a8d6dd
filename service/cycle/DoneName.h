#pragma once

#include <QByteArray>
#include <QDateTime>

namespace rostavel {

// The names an imported file is renamed to, tried in this order:
//   0: the local date and time as "mmddyyhhnnss" followed by ".old";
//   n >= 1: the file's own name with its extension (from the last dot on;
//           appended when it has no dot) replaced by ".old" and n.
QByteArray doneName(const QByteArray& fileName, const QDateTime& takenAt, int attempt);

// How many names of that sequence a file may try while each one exists
// already: the time-stamped name and the counters 1 to 1000. Any failure
// other than an existing target ends the attempts at once.
inline constexpr int kDoneNameAttempts = 1001;

// The name of a file that the deactivation guard holds instead of importing
// it: its done name with ".held" added (030511090702.old.held). Such a name
// matches neither "*.txt" nor "*.csv", so the cycle never takes the file by
// itself; only a release (ReleaseRecord.h) brings it back.
QByteArray heldName(const QByteArray& doneName);
inline const QByteArray kHeldPattern = QByteArrayLiteral("*.held");

} // namespace rostavel
