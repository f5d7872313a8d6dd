#pragma once

#include "platform/registry/RegistryError.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <sys/types.h>

// The machine-wide key store: registry keys kept as files in
// registry-export syntax (see RegFile.h) below a root folder,
// ROSTAVEL_REGISTRY_ROOT or /etc/rostavel/registry. The key
// "\Software\Brennark\Paths" under HKEY_LOCAL_MACHINE is the file
// HKEY_LOCAL_MACHINE/Software/Brennark/Paths.reg below the root; every step
// is matched without regard to case.
//
// A key is opened with full access or not at all: the key file must be
// readable and writable and its folder writable (a write replaces the file
// through a temporary in that folder). A key that can only be read does not
// open. Every read and write goes to the file afresh.
//
// No symbolic link below the root is ever followed (see KeyPlace.h): a link
// where a key's folder or file should be is refused with a RegistryError
// that names it, so that root, which provisions the key in a folder of the
// service's user, never reads, writes or gives away what a link leads to.
namespace rostavel::registry {

struct KeyPlace;

enum class HKEY { HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS };

class TRegistry {
public:
    TRegistry() = default;
    ~TRegistry() { CloseKey(); }
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    HKEY RootKey = HKEY::HKEY_LOCAL_MACHINE;

    // Opens the key (a path of names separated by "\", leading "\"
    // optional) with full access; with canCreate, a missing key is created
    // first: its missing folders, then an empty key file of mode 0600.
    // Returns false when the key can be neither opened nor created with full
    // access. Throws RegistryFormatError when the key file exists but is
    // malformed, RegistryError when a link stands in its or a folder's place
    // or it cannot be read.
    bool OpenKey(const QString& key, bool canCreate);

    // The text of a value (name without regard to case): empty when the
    // value is missing or has no data; plain and expandable text as stored,
    // cut at the first byte 0. Throws RegistryError("Invalid data type for
    // '<name>'") for a value of another type, RegistryFormatError when the
    // file has become malformed, RegistryError when it cannot be read.
    QByteArray ReadString(const QByteArray& name) const;

    // Sets the plain text value `name`, replacing the key file atomically;
    // every other value keeps its data and type. Throws
    // RegistryError("Failed to set data for '<name>'") on any failure.
    void WriteString(const QByteArray& name, const QByteArray& value);

    // Nothing is held open between operations; this only forgets the key.
    void CloseKey();

    // Gives the open key's file (mode 0600) and then its folder (mode 0700)
    // to uid:gid, on descriptors, never through a link. Returns 0, or the
    // errno of the step that failed with `failedPath` naming the file or the
    // folder. Throws RegistryError when a link stands where the key file is.
    int GiveKeyTo(uid_t uid, gid_t gid, QString& failedPath) const;

    // Renames the file of `key` (say one that does not parse) to its name
    // with ".bad" added, in the same folder, replacing an older one; returns
    // that new full name. Throws RegistryError when the key has no file or
    // the rename fails.
    QString SetAsideKeyFile(const QString& key) const;

    bool HasKey() const { return !m_fileName.isEmpty(); }
    // The key file's full name (empty when no key is open).
    const QString& KeyFileName() const { return m_fileName; }

    // The folder of the key store: the one chosen with useRootFolder (the
    // programs choose ROSTAVEL_REGISTRY_ROOT's at start), or, while none
    // is, /etc/rostavel/registry.
    static QString rootFolder();
    static void useRootFolder(const QString& folder);
    static QString rootKeyName(HKEY root);

private:
    // The names from the root key's folder to the key file ("Paths.reg"),
    // empty when the key is not a valid key path.
    QStringList keySteps(const QString& key) const;
    // The open key's file, found again by its names. Throws RegistryError.
    KeyPlace openedPlace() const;

    QString m_keyPath;     // "HKEY_LOCAL_MACHINE\Software\..." as opened
    QString m_fileName;    // the key file
    QStringList m_spelled; // its folders and name below the root, as found
};

} // namespace rostavel::registry
