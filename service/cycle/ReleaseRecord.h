#pragma once

// The release of a held file: what lets the service import, once, a file
// that the deactivation guard held.
//
// A release is a small record written by "RostavelService --release NAME"
// into the operators' settings folder (the folder that paths.ini's link
// leads into: /opt/rostavel/settings, root:rostavel, mode 2770), never into
// the import folder: whoever may drop files there could otherwise forge one.
// It names the import folder, the held name, and the held file itself by
// device, inode and the time of its last status change (ctime). Every
// rename changes that time, so a release matches only the held file as it
// was released: once the service has renamed it to take it, or anyone has
// renamed, replaced or changed it, the record matches nothing any more and
// is left for the next release command to clear away. The service only reads
// these records (its unit may not write the settings folder).
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <sys/stat.h>

namespace rostavel {

inline const QByteArray kReleasePrefix = QByteArrayLiteral(".rostavel-release.");
inline const QByteArray kReleasePattern = QByteArrayLiteral(".rostavel-release.*");
inline const QByteArray kReleaseTempPrefix = QByteArrayLiteral(".rostavel-release-writing.");

struct Release {
    QByteArray folder;   // the import folder, as paths.ini names it
    QByteArray heldName; // the held file's name in it
    quint64 device = 0;
    quint64 inode = 0;
    qint64 changedNs = 0; // the held file's ctime, in nanoseconds
    QString by;           // who released it (a user name)
    QDateTime at;         // and when

    // The release of the held file `heldName` of `folder` as `st` shows it.
    static Release of(const QByteArray& folder, const QByteArray& heldName, const struct stat& st,
                      const QString& by, const QDateTime& at);
    // Whether `st` (of the entry named heldName) is still the file released.
    bool matches(const struct stat& st) const;

    // One "key=value" line each, names percent-encoded.
    QByteArray encode() const;
    // nullopt for anything that is not a whole record.
    static std::optional<Release> decode(const QByteArray& text);
    // The record's file name: one per import folder and held name, so that
    // releasing the same file again replaces the record.
    QByteArray recordName() const;
};

// The folder release records live in: the folder of paths.ini as its link
// resolves (the settings folder), or the executable's own folder where
// paths.ini is a plain file or missing. With a trailing "/".
QString releaseFolder();

// The releases recorded for the import folder `importFolder`, in name order
// of their records. Records that cannot be read or are not records are
// passed over; a missing or unreadable settings folder gives none. Never
// throws.
QList<Release> readReleases(const QByteArray& importFolder);

// Writes the record atomically (never through a link), readable by the
// settings folder's group, and removes the records for `importFolder`
// whose held file `stillHeld` says is gone or changed. Throws fs::FsError
// when the record cannot be written.
void writeRelease(const Release& release, const std::function<bool(const Release&)>& stillHeld);

} // namespace rostavel
