#include "platform/registry/Registry.h"

#include "platform/fs/AtomicWrite.h"
#include "platform/registry/RegFile.h"
#include "platform/text/CodePage.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rostavel::registry {
namespace {

constexpr auto kDefaultRoot = "/etc/rostavel/registry";
constexpr auto kKeyFileSuffix = ".reg";

QString nameText(const QByteArray& name) {
    return text::fromCodePage(name);
}

// The entry of `folder` that equals `name` without regard to case: the
// exact spelling when it exists, else the first in sorted order.
QString matchEntry(const QString& folder, const QString& name) {
    if (QFileInfo::exists(folder + QLatin1Char('/') + name))
        return name;
    const QStringList entries = QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& e : entries)
        if (e.compare(name, Qt::CaseInsensitive) == 0)
            return e;
    return QString();
}

RegDocument loadKeyFile(const QString& fileName) {
    const auto bytes = fs::readWholeFile(QFile::encodeName(fileName));
    if (!bytes)
        throw RegistryError(QStringLiteral("Cannot read key file %1: %2")
                                .arg(fileName, QString::fromLocal8Bit(std::strerror(errno))));
    RegParseResult parsed = parseRegFile(*bytes);
    if (!parsed.ok())
        throw RegistryFormatError(QStringLiteral("Malformed key file %1, line %2: %3")
                                      .arg(fileName)
                                      .arg(parsed.errorLine)
                                      .arg(parsed.error));
    return std::move(*parsed.document);
}

bool hasFullAccess(const QString& fileName, const QString& folder) {
    const int fd = ::open(QFile::encodeName(fileName).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return ::faccessat(AT_FDCWD, QFile::encodeName(folder).constData(), W_OK | X_OK, AT_EACCESS) ==
           0;
}

} // namespace

QString TRegistry::rootFolder() {
    const QString env = qEnvironmentVariable("ROSTAVEL_REGISTRY_ROOT");
    return env.isEmpty() ? QString::fromLatin1(kDefaultRoot) : env;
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
    QStringList steps{rootKeyName(RootKey)};
    for (const QString& s : key.split(QLatin1Char('\\'), Qt::SkipEmptyParts))
        steps << s;
    if (steps.size() < 2)
        return false; // a root itself is not a key file
    for (const QString& s : steps)
        if (s == QLatin1String(".") || s == QLatin1String("..") || s.contains(QLatin1Char('/')))
            return false;

    QString folder = rootFolder();
    if (canCreate && !QDir().mkpath(folder))
        return false;
    for (qsizetype i = 0; i + 1 < steps.size(); ++i) {
        const QString found = matchEntry(folder, steps[i]);
        if (found.isEmpty()) {
            if (!canCreate ||
                ::mkdir(QFile::encodeName(folder + QLatin1Char('/') + steps[i]).constData(),
                        0755) != 0)
                return false;
            folder += QLatin1Char('/') + steps[i];
        } else {
            folder += QLatin1Char('/') + found;
        }
    }
    const QString leaf = steps.last() + QLatin1String(kKeyFileSuffix);
    QString found = matchEntry(folder, leaf);
    if (found.isEmpty()) {
        if (!canCreate)
            return false;
        const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + leaf);
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return false;
        if (fd >= 0) {
            (void)::fchmod(fd, 0600); // whatever the umask says
            (void)::fsync(fd);
            ::close(fd);
        }
        found = leaf;
    }
    const QString fileName = folder + QLatin1Char('/') + found;
    if (!QFileInfo(fileName).isFile() || !hasFullAccess(fileName, folder))
        return false;
    loadKeyFile(fileName); // a malformed key is an error, never an empty key
    m_fileName = fileName;
    m_keyPath = steps.join(QLatin1Char('\\'));
    return true;
}

QByteArray TRegistry::ReadString(const QByteArray& name) const {
    if (m_fileName.isEmpty())
        throw RegistryError(QStringLiteral("No key is open to read '%1'").arg(nameText(name)));
    const RegDocument doc = loadKeyFile(m_fileName);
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
    const QByteArray path = QFile::encodeName(m_fileName);
    const auto bytes = fs::readWholeFile(path);
    if (!bytes)
        throw RegistryError(failed);
    const RegParseResult parsed = parseRegFile(*bytes);
    if (!parsed.ok())
        throw RegistryError(failed);
    const auto updated =
        withStringValue(*parsed.document, name, value, text::toCodePage(m_keyPath));
    if (!updated || fs::atomicReplace(path, *updated, 0600) != 0)
        throw RegistryError(failed);
}

void TRegistry::CloseKey() {
    m_fileName.clear();
    m_keyPath.clear();
}

} // namespace rostavel::registry
