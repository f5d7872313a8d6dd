#include "platform/registry/Registry.h"

#include "platform/fs/NoFollowFile.h"
#include "platform/registry/KeyPlace.h"
#include "platform/registry/RegFile.h"
#include "platform/text/CodePage.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rostavel::registry {
namespace {

constexpr auto kDefaultRoot = "/etc/rostavel/registry";
constexpr auto kKeyFileSuffix = ".reg";
constexpr auto kSetAsideSuffix = ".bad";

QString nameText(const QByteArray& name) {
    return text::fromCodePage(name);
}

RegDocument loadKeyFile(const KeyPlace& place) {
    const auto bytes = fs::readEntry(place.folder, place.entry);
    if (!bytes && errno == ELOOP) // swapped for a link since it was found
        throw RegistryError(linkRefusal(place.fileName));
    if (!bytes) {
        const int reason = errno;
        const QString message =
            QStringLiteral("Cannot read key file %1: %2")
                .arg(place.fileName, QString::fromLocal8Bit(std::strerror(reason)));
        // A key file this large was not written by the key store: as
        // unusable as one that does not parse, and set aside the same way.
        if (reason == EFBIG)
            throw RegistryFormatError(message);
        throw RegistryError(message);
    }
    RegParseResult parsed = parseRegFile(*bytes);
    if (!parsed.ok())
        throw RegistryFormatError(
            QStringLiteral("Malformed key file %1, line %2: %3")
                .arg(place.fileName, QString::number(parsed.errorLine), parsed.error));
    return std::move(*parsed.document);
}

bool hasFullAccess(const KeyPlace& place) {
    const int fd = ::openat(place.folder.fd(), place.entry.constData(),
                            O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return ::faccessat(place.folder.fd(), ".", W_OK | X_OK, AT_EACCESS) == 0;
}

} // namespace

namespace {
// A function's own static, so that it exists whenever it is first asked.
QString& chosenRoot() {
    static QString folder;
    return folder;
}
} // namespace

QString TRegistry::rootFolder() {
    const QString& chosen = chosenRoot();
    return chosen.isEmpty() ? QString::fromLatin1(kDefaultRoot) : chosen;
}

void TRegistry::useRootFolder(const QString& folder) {
    chosenRoot() = folder;
}

QString TRegistry::rootKeyName(HKEY root) {
    switch (root) {
    case HKEY::HKEY_CLASSES_ROOT:
        return QStringLiteral("HKEY_CLASSES_ROOT");
    case HKEY::HKEY_CURRENT_USER:
        return QStringLiteral("HKEY_CURRENT_USER");
    case HKEY::HKEY_LOCAL_MACHINE:
        return QStringLiteral("HKEY_LOCAL_MACHINE");
    case HKEY::HKEY_USERS:
        return QStringLiteral("HKEY_USERS");
    }
    return QString();
}

bool TRegistry::OpenKey(const QString& key, bool canCreate) {
    CloseKey();
    const QStringList steps = keySteps(key);
    if (steps.isEmpty())
        return false;
    const std::optional<KeyPlace> place = findKeyFile(rootFolder(), steps, canCreate);
    if (!place || !hasFullAccess(*place))
        return false;
    loadKeyFile(*place); // a malformed key is an error, never an empty key
    m_fileName = place->fileName;
    m_spelled = place->spelled;
    QStringList names = steps;
    names.last().chop(qsizetype(std::strlen(kKeyFileSuffix)));
    m_keyPath = names.join(QLatin1Char('\\'));
    return true;
}

QStringList TRegistry::keySteps(const QString& key) const {
    QStringList steps{rootKeyName(RootKey)};
    for (const QString& s : key.split(QLatin1Char('\\'), Qt::SkipEmptyParts))
        steps << s;
    if (steps.size() < 2)
        return {}; // a root itself is not a key file
    for (const QString& s : steps)
        if (s == QLatin1String(".") || s == QLatin1String("..") || s.contains(QLatin1Char('/')))
            return {};
    steps.last() += QLatin1String(kKeyFileSuffix);
    return steps;
}

KeyPlace TRegistry::openedPlace() const {
    std::optional<KeyPlace> place = findKeyFileAgain(rootFolder(), m_spelled);
    if (!place)
        throw RegistryError(QStringLiteral("Cannot read key file %1: %2")
                                .arg(m_fileName, QString::fromLocal8Bit(std::strerror(ENOENT))));
    return std::move(*place);
}

QByteArray TRegistry::ReadString(const QByteArray& name) const {
    if (m_fileName.isEmpty())
        throw RegistryError(QStringLiteral("No key is open to read '%1'").arg(nameText(name)));
    const RegDocument doc = loadKeyFile(openedPlace());
    const RegValue* value = doc.find(name);
    if (!value)
        return QByteArray();
    const auto text = valueText(*value, doc.format);
    if (!text)
        throw RegistryError(QStringLiteral("Invalid data type for '%1'").arg(nameText(name)));
    return *text;
}

void TRegistry::WriteString(const QByteArray& name, const QByteArray& value) {
    const QString failed = QStringLiteral("Failed to set data for '%1'").arg(nameText(name));
    if (m_fileName.isEmpty())
        throw RegistryError(failed);
    std::optional<KeyPlace> place;
    try {
        place = openedPlace();
    } catch (const RegistryError&) {
        throw RegistryError(failed); // the key is gone or a link stands in its place
    }
    const auto bytes = fs::readEntry(place->folder, place->entry);
    if (!bytes)
        throw RegistryError(failed);
    const RegParseResult parsed = parseRegFile(*bytes);
    if (!parsed.ok())
        throw RegistryError(failed);
    const auto updated =
        withStringValue(*parsed.document, name, value, text::toCodePage(m_keyPath));
    if (!updated || fs::replaceKeepingOwner(place->folder, place->entry, *updated, 0600) != 0)
        throw RegistryError(failed);
}

int TRegistry::GiveKeyTo(uid_t uid, gid_t gid, QString& failedPath) const {
    if (m_fileName.isEmpty()) {
        failedPath = m_fileName;
        return ENOENT;
    }
    const KeyPlace place = openedPlace();
    // The file first, while its folder may still be the giver's own: nobody
    // else can put anything in its place before it is given.
    int err = fs::giveEntry(place.folder, place.entry, uid, gid, 0600);
    if (err == ELOOP)
        throw RegistryError(linkRefusal(place.fileName));
    if (err != 0) {
        failedPath = place.fileName;
        return err;
    }
    err = fs::giveFolder(place.folder, uid, gid, 0700);
    if (err != 0)
        failedPath = QString::fromLocal8Bit(place.folder.path());
    return err;
}

QString TRegistry::SetAsideKeyFile(const QString& key) const {
    const QStringList steps = keySteps(key);
    const std::optional<KeyPlace> place =
        steps.isEmpty() ? std::nullopt : findKeyFile(rootFolder(), steps, false);
    if (!place)
        throw RegistryError(QStringLiteral("There is no key file of \"%1\" below %2 to set aside")
                                .arg(key, rootFolder()));
    const QByteArray kept = place->entry + kSetAsideSuffix;
    // A rename moves the entry itself, never what a link leads to, and
    // replaces an older copy set aside before.
    if (::renameat(place->folder.fd(), place->entry.constData(), place->folder.fd(),
                   kept.constData()) != 0)
        throw RegistryError(
            QStringLiteral("Cannot set the key file %1 aside: %2")
                .arg(place->fileName, QString::fromLocal8Bit(std::strerror(errno))));
    try {
        place->folder.sync();
    } catch (const fs::FsError&) {
        // The rename is done; only its durability is in doubt, and the new
        // key written next flushes the folder again.
    }
    return place->fileName + QLatin1String(kSetAsideSuffix);
}

void TRegistry::CloseKey() {
    m_fileName.clear();
    m_keyPath.clear();
    m_spelled.clear();
}

} // namespace rostavel::registry
