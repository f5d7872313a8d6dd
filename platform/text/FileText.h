#pragma once

#include "platform/text/LegacyCodePage.h"

#include <QByteArrayView>
#include <QString>

// How the lines of one import file are read as text. The choice is made
// once per file, from the whole file, never line by line:
//
//  - A UTF-8 byte-order mark (EF BB BF) at the very start of the file is
//    dropped, so it never becomes part of the first employee number. It is
//    dropped whatever follows: the three bytes say the producer meant UTF-8,
//    and read in a code page they would glue "ï»¿" to the first field.
//  - The text then left, up to the first NUL (where the lines end), is read
//    as UTF-8 when it is valid UTF-8, and in the legacy code page otherwise
//    (also when it began with a mark). Pure ASCII reads the same either way.
//  - A file that starts with a UTF-16 byte-order mark (FF FE little-endian,
//    FE FF big-endian: "Unicode text" of a spreadsheet) is decoded as UTF-16
//    whole, before lines and NULs are looked for, and read as UTF-8 from
//    there on (a character U+0000 is then the NUL that ends the text).
//
// Lines and fields are cut from the bytes before they are decoded: commas,
// line breaks and the bytes trimmed from fields are ASCII, never part of a
// UTF-8 sequence or of an 8-bit character, so every field of a valid UTF-8
// file is valid UTF-8 on its own.
namespace rostavel::text {

// Valid UTF-8 as the text it is, character for character: unlike
// QString::fromUtf8, a leading U+FEFF (a field that begins with one) is kept.
QString fromUtf8Exactly(QByteArrayView bytes);

// Whether the bytes start with the UTF-8 byte-order mark.
bool startsWithUtf8Mark(QByteArrayView bytes);

// Whether every byte is printable ASCII (0x20 to 0x7E).
inline bool isPrintableAscii(QByteArrayView bytes) {
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
            return false;
    return true;
}

class FileText {
public:
    enum class Reading { CodePage, Utf8 };

    // Reads in the code page until a file has been taken.
    explicit FileText(LegacyCodePage codePage = {}) : m_codePage(std::move(codePage)) {}

    // Decides how the lines of this file are read and returns the bytes to
    // cut into lines: the file without its byte-order mark. The result is a
    // view into file, or, for UTF-16, into this object (valid until the
    // next take).
    QByteArrayView take(QByteArrayView file);

    Reading reading() const { return m_reading; }
    const LegacyCodePage& codePage() const { return m_codePage; }

    // A line or a field of the file taken last. Never fails. Printable
    // ASCII reads the same in UTF-8 and in every code page taken (one that
    // changes it is refused), so the common field skips the converters.
    QString decode(QByteArrayView bytes) const {
        if (isPrintableAscii(bytes))
            return QString::fromLatin1(bytes);
        return m_reading == Reading::Utf8 ? fromUtf8Exactly(bytes) : m_codePage.decode(bytes);
    }

private:
    LegacyCodePage m_codePage;
    Reading m_reading = Reading::CodePage;
    QByteArray m_converted; // a UTF-16 file of the last take, as UTF-8
};

} // namespace rostavel::text
