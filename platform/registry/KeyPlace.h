#pragma once

#include "platform/fs/Folder.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

// Where a key's file is. The folders below the key store's root and the key
// file are matched step by step without regard to case and reached through
// open folders, never through a symbolic link: root provisions keys in a
// folder that the service's user owns, and a link put there in place of the
// key file or a folder would otherwise have root read, write or give away
// whatever the link leads to. The root folder's own path may be a link (the
// administrator chose where it leads).
namespace rostavel::registry {

struct KeyPlace {
    fs::Folder folder;   // the folder that holds the key file, open
    QByteArray entry;    // the key file's name in it, as the file system spells it
    QStringList spelled; // every step below the root as found, the key file's name last
    QString fileName;    // the full path, for messages only
};

// Finds the file of the key whose names are `steps` (the root key's name
// first, the key file's name, "Paths.reg", last) below `root`.
// With canCreate, missing folders are made (mode 0755) and a missing key
// file is created empty (mode 0600). nullopt when the key is missing and
// not to be made, when it cannot be reached or made, or when its file is no
// regular file. Throws RegistryError (linkRefusal) when a symbolic link
// stands where a folder of the key or its file should be.
std::optional<KeyPlace> findKeyFile(const QString& root, const QStringList& steps, bool canCreate);

// The same key file again by the names found before (KeyPlace::spelled),
// exactly as spelled, nothing created.
std::optional<KeyPlace> findKeyFileAgain(const QString& root, const QStringList& spelled);

// The message for a link found where a key's file or folder should be.
QString linkRefusal(const QString& path);

} // namespace rostavel::registry
