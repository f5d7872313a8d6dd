#pragma once

#include "platform/fs/FsError.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QDateTime>
#include <QString>
#include <optional>
#include <sys/types.h>

namespace rostavel {

// With "Disable Old Employees" on, every file is a full roster: the staff it
// lists are the staff who may clock in, and each file makes everyone else
// inactive. A waiting file that cannot be taken (still being written, not
// settled, unreadable, too large, immutable, no done name free) therefore
// holds every file after it: imported first, a later roster would be undone
// by the older one once that can be taken.
//
// RosterHold says so: one warning entry for each file and cause that holds
// files up (not one per poll), naming the file, its owner, why, what waits
// behind it and what the operator can do; one information entry when the
// hold ends; and the status line while it lasts.
class RosterHold {
public:
    // What keeps the file from being taken.
    struct Cause {
        QString why;                      // as the entry says it
        std::optional<fs::FsError> error; // the failure behind it, if one
        bool stillWritten = false;        // being written or not settled
    };

    // `file` in `folder` holds `behind` (the waiting files after it, in the
    // order they would be taken) at `now`. Returns the status line's text
    // when the entry was written (a new file or cause), else nothing.
    std::optional<QString> holds(const QString& source, const QByteArray& folder,
                                 const QByteArray& file, std::optional<uid_t> owner,
                                 const Cause& cause, const QByteArrayList& behind,
                                 const QDateTime& now);

    // Nothing is held any longer (a file was taken, or no file waits behind
    // one that cannot be taken). True when a hold ended here.
    bool ends(const QString& source, const QByteArray& folder);

private:
    QByteArray m_file; // the file that holds the others; empty: none
    QString m_why;
};

// The account name of a user id, or the number when it has none.
QString accountName(uid_t uid);

} // namespace rostavel
