#pragma once

#include "platform/error/Exception.h"

#include <QByteArray>
#include <QString>

// An INI ("profile") file such as paths.ini, read and written with exactly
// the rules that file follows:
//   - "[Section]" lines open sections; "Key=Value" lines give values;
//     section and key names are matched without regard to case;
//   - on reading, blanks around a value are dropped and one pair of
//     enclosing single or double quotes is removed; at most 2047 characters
//     are returned; a missing file, section or key gives the default, while
//     a key present with nothing after "=" gives empty text;
//   - a write replaces the value in place, or adds the key at the end of its
//     section, or adds the section at the end of the file, or creates the
//     file; every other line stays as it was. The file is replaced
//     atomically, so a crash or a full disk never leaves it half-written.
// Every operation names the file afresh; nothing is cached. Values are the
// file's bytes (8-bit text), passed through unchanged.
namespace rostavel::profile {

// "Unable to write to %s", with the file's full name.
class ProfileError : public Exception {
public:
    using Exception::Exception;
};

class TIniFile {
public:
    explicit TIniFile(QString fileName) : m_fileName(std::move(fileName)) {}

    QByteArray ReadString(const QByteArray& section, const QByteArray& key,
                          const QByteArray& defaultValue) const;

    // The value taken as a 32-bit integer: leading blanks and a sign
    // allowed, decimal digits, or hexadecimal after "$", "0x" or "0X"; text
    // that is not such an integer as a whole gives the default.
    qint32 ReadInteger(const QByteArray& section, const QByteArray& key, qint32 defaultValue) const;

    // ReadInteger(section, key, defaultValue ? 1 : 0) != 0.
    bool ReadBool(const QByteArray& section, const QByteArray& key, bool defaultValue) const;

    // Throws ProfileError("Unable to write to <full name>") on failure.
    void WriteString(const QByteArray& section, const QByteArray& key, const QByteArray& value);

    // Writes "1" or "0".
    void WriteBool(const QByteArray& section, const QByteArray& key, bool value);

private:
    QString m_fileName;
};

// The full name of paths.ini: the folder of the running executable with its
// trailing separator, followed by "paths.ini" (never the current folder).
QString settingsFileName(); // process::executableDir() + "paths.ini"

} // namespace rostavel::profile
