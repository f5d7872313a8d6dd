#pragma once

#include "platform/fs/Folder.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QList>

namespace rostavel::fs {

// True when name matches a wildcard pattern ("*" any run of bytes, "?" one
// byte), ASCII letters compared without regard to case, every other byte
// exactly.
bool matchesPattern(QByteArrayView name, QByteArrayView pattern);

// Name order, as a case-blind file system lists a folder: byte order after
// folding ASCII letters to upper case, with no locale collation and no
// numeric reading ("staff_10" before "staff_9", "a_b" before "ab" since
// '_' comes after the letters once they are upper case). Names equal but
// for case fall back to plain byte order.
bool nameOrderLess(QByteArrayView a, QByteArrayView b);

// The names (without folder) of the regular files of a folder that match
// the patterns, one group per pattern in the order the patterns are given,
// each group in name order (nameOrderLess), whatever order the file system
// keeps: a backlog of dated exports is taken oldest first. A name that
// matches more than one pattern is listed in the first group only.
//
// What counts as a file: an entry that is a regular file itself. A
// symbolic link is never one, whatever it leads to: anyone who may write
// the folder can make a link, and a link would hand its target (a file the
// writer may not read) to whoever takes the files. Directories, FIFOs,
// sockets and devices are left out too, so nothing that could never be
// loaded, or that could block whoever opens it, is ever listed. The file
// type comes from readdir's d_type; only entries whose name matches and
// whose type readdir does not tell cost an fstatat (which never follows a
// link). The folder's own path may be a link: it is followed.
//
// A folder that does not exist or cannot be read gives empty groups; this
// never fails. When folderError is given, it receives the errno of a folder
// that could not be opened, or 0. When links is given, it receives the
// names that match a pattern but are symbolic links, in name order.
QList<QByteArrayList> listFiles(const Folder& folder, const QList<QByteArray>& patterns,
                                int* folderError = nullptr, QByteArrayList* links = nullptr);
QList<QByteArrayList> listFiles(const QByteArray& folder, const QList<QByteArray>& patterns,
                                int* folderError = nullptr, QByteArrayList* links = nullptr);

} // namespace rostavel::fs
