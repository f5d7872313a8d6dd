#pragma once

#include "platform/error/Exception.h"

#include <QByteArrayView>
#include <QString>
#include <memory>

// The legacy 8-bit code page of import files that are not UTF-8: the code
// page of the Windows systems that produce them, Windows-1252 unless the
// site names another (ROSTAVEL_CODEPAGE, for example windows-1250).
//
// Decoding goes through the platform's converters (ICU, through Qt). It is
// total and reversible, so no byte of a line is lost or replaced on its way
// to the database: a byte that the code page leaves undefined decodes to the
// character of the same number (0x81 to U+0081), as Windows itself does (or,
// where the code page gives that character to another byte, to U+F700 plus
// the byte), and a code page that would give two bytes the same character
// is refused.
namespace rostavel::text {

// A code page name that cannot serve: unknown, or not an 8-bit code page
// that keeps ASCII. The message says which and why.
class CodePageError : public Exception {
public:
    using Exception::Exception;
};

class LegacyCodePage {
public:
    // Windows-1252.
    LegacyCodePage();

    // The code page of that name (any name or alias the converters know,
    // letter case aside: "windows-1250", "cp1250", "ISO-8859-2", "CP850").
    // Throws CodePageError for an unknown name and for an encoding that is
    // not 8-bit text: one that needs more than one byte for a character
    // (UTF-8, UTF-16, Shift_JIS), does not keep the printable ASCII
    // characters (EBCDIC), or gives two bytes one character.
    static LegacyCodePage named(const QString& name);

    // The name as the converters call it ("windows-1250").
    const QString& name() const;

    // One character for every byte. Never fails.
    QString decode(QByteArrayView bytes) const;

private:
    struct Data;
    explicit LegacyCodePage(std::shared_ptr<Data> d);
    std::shared_ptr<Data> d; // shared and never changed but for the decoder's own state
};

} // namespace rostavel::text
