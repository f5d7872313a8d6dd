#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <optional>

// One key of the key store as a file in registry-export syntax, parsed and
// edited as bytes. Pure functions: no file system, no exceptions, so that a
// fuzzer can drive the reader directly.
//
// The syntax accepted:
//   - a header line, "Windows Registry Editor Version 5.00" or "REGEDIT4",
//     before anything else (blank and ";" comment lines may come first);
//   - one key line, "[HKEY_LOCAL_MACHINE\Software\Brennark\Paths]";
//   - value lines below it: "Name"=... or @=... (the default value), where
//     the data is "text" (escapes \\ and \"), dword:1-8 hex digits,
//     hex:bytes (raw bytes), or hex(N):bytes with N the type code in hex
//     (hex(2) expandable text, hex(7) list of texts, hex(b) 64-bit number
//     ...); bytes are comma-separated hex pairs, and a line of hex data that
//     ends in "\" continues on the next line;
//   - blank lines and lines starting with ";" anywhere.
// Anything else is an error that names its line.
//
// Text encoding. The file is ours: "text" values hold the system's 8-bit
// code-page bytes exactly as they are, with no conversion. Text in hex(1)
// and hex(2) form is UTF-16LE after a "Version 5.00" header (as a file
// exported on Windows has it; it is converted to the code page on reading)
// and 8-bit bytes after "REGEDIT4". A file that starts with a UTF-16LE byte
// order mark (a Windows export as it was saved) is converted to the code
// page before it is parsed; a write then stores it as 8-bit text.
namespace rostavel::registry {

// Type codes of registry values.
enum RegType : quint32 {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
    REG_MULTI_SZ = 7,
    REG_QWORD = 11,
};

struct RegValue {
    QByteArray name; // unescaped, as spelled in the file; empty for "@"
    bool isDefault = false;
    quint32 type = REG_SZ;
    QByteArray data; // "text": its bytes; dword: 4 bytes little-endian; hex: the bytes
    bool quoted = false;
    int firstLine = 0; // 0-based indexes into RegDocument::lines
    int lastLine = 0;
};

struct RegDocument {
    enum class Format { Empty, Version5, Regedit4 };
    Format format = Format::Empty;
    QByteArray eol = "\n"; // the file's own line ending
    QByteArrayList lines;  // the file's lines without their endings
    bool finalEol = true;  // the last line ended with a line break
    QByteArray keyPath;    // between the brackets of the key line; empty: none yet
    int keyLine = -1;
    QList<RegValue> values; // in file order, names unique without regard to case

    // The value of that name (without regard to case; "" or "@" for the
    // default value), or nullptr.
    const RegValue* find(QByteArrayView name) const;
};

struct RegParseResult {
    std::optional<RegDocument> document;
    int errorLine = 0; // 1-based line of the error
    QString error;     // what is wrong there

    bool ok() const { return document.has_value(); }
};

// Parses a whole key file. An empty file is a valid empty key.
RegParseResult parseRegFile(QByteArrayView bytes);

// The text a value reads as: "text", hex(1) and hex(2) values as stored
// (nothing expanded), cut at the first character of code 0; a value with no
// data reads as empty text whatever its type. nullopt for any other type.
std::optional<QByteArray> valueText(const RegValue& value, RegDocument::Format format);

// The key file with the plain text value `name` set to `text`, replacing a
// value of that name (keeping its spelling) or adding it after the last
// value; every other line is kept byte for byte. A document without a key
// line gets the header and the key line `keyPath`. Text holding a line
// break or a byte 0 is written in hex(1) form so that it survives. nullopt
// when the name cannot be written (a line break in it).
std::optional<QByteArray> withStringValue(const RegDocument& document, QByteArrayView name,
                                          QByteArrayView text, QByteArrayView keyPath);

} // namespace rostavel::registry
