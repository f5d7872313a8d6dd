#include "platform/profile/ProfileFile.h"

#include "platform/fs/AtomicWrite.h"
#include "platform/process/ExecutableDir.h"
#include "platform/profile/IniText.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>

namespace rostavel::profile {
namespace {

// The file's content, or empty when it cannot be read: a missing or
// unreadable file reads as the defaults.
QByteArray contentOf(const QString& fileName) {
    return fs::readWholeFile(QFile::encodeName(fileName)).value_or(QByteArray());
}

} // namespace

QByteArray TIniFile::ReadString(const QByteArray& section, const QByteArray& key,
                                const QByteArray& defaultValue) const {
    return ini::readValue(contentOf(m_fileName), section, key).value_or(defaultValue);
}

qint32 TIniFile::ReadInteger(const QByteArray& section, const QByteArray& key,
                             qint32 defaultValue) const {
    const auto text = ini::readValue(contentOf(m_fileName), section, key);
    if (!text)
        return defaultValue;
    return ini::parseInteger(*text).value_or(defaultValue);
}

bool TIniFile::ReadBool(const QByteArray& section, const QByteArray& key, bool defaultValue) const {
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteString(const QByteArray& section, const QByteArray& key,
                           const QByteArray& value) {
    const QString fullName = QFileInfo(m_fileName).absoluteFilePath();
    const ProfileError failed(QStringLiteral("Unable to write to %1").arg(fullName));
    const QByteArray path = QFile::encodeName(fullName);
    QByteArray content;
    if (auto existing = fs::readWholeFile(path)) {
        content = std::move(*existing);
    } else if (errno != ENOENT) {
        throw failed; // present but unreadable: rewriting it would lose its other lines
    }
    const auto updated = ini::writeValue(content, section, key, value);
    if (!updated || fs::atomicReplace(path, *updated) != 0)
        throw failed;
}

void TIniFile::WriteBool(const QByteArray& section, const QByteArray& key, bool value) {
    WriteString(section, key, value ? QByteArray("1") : QByteArray("0"));
}

QString settingsFileName() {
    return process::executableDir() + QStringLiteral("paths.ini");
}

} // namespace rostavel::profile
