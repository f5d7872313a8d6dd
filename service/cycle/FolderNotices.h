#pragma once

#include "platform/fs/FsError.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QSet>
#include <QString>

namespace rostavel {

// What the service has said about its import folder, so that a lasting
// condition gives one event-log entry, not one per tick:
//
// - a symbolic link among the waiting names is never imported or renamed;
//   each one (folder and name) is named in one error entry per run of the
//   service;
// - a folder whose files the service may not read, or in which it may not
//   rename (the folder's rights, a read-only or immutable folder), is an
//   outage: one error entry when it begins, one information entry when a
//   file is taken from the folder again.
//
// Every entry goes to the event source given to each call.
class FolderNotices {
public:
    void skippedLinks(const QString& source, const QByteArray& folder, const QByteArrayList& links);

    // A file of the folder could not be loaded or renamed. Only a refusal
    // of access (EACCES, EPERM, EROFS) opens an outage; any other failure
    // (a writer still at work, a file gone) passes, as it passes by itself.
    // Returns whether the failure was such a refusal.
    bool accessFailed(const QString& source, const QByteArray& folder, const fs::FsError& e);

    // Whether the failure is a refusal of access (EACCES, EPERM, EROFS).
    static bool isAccessRefusal(const fs::FsError& e);

    // A file was taken (renamed) from the folder: an open outage ends.
    void fileTaken(const QString& source, const QByteArray& folder);

private:
    QSet<QByteArray> m_namedLinks; // folder + '/' + name
    bool m_accessDenied = false;
};

} // namespace rostavel
