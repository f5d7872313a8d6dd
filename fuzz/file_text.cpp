// Fuzz target: an import file read as text, the way the import reads it:
// the choice between UTF-8 and the legacy code page, the byte-order mark,
// the lines, and each line decoded. The first input byte picks the legacy
// code page; the rest is the file.
//
// Properties: a file with a UTF-16 mark is its UTF-16 text in UTF-8 (an odd
// last byte a replacement character), read as UTF-8; otherwise a UTF-8
// mark at the very start is dropped, nothing else; the
// file is read as UTF-8 exactly when its text up to the first NUL is valid
// UTF-8 by a model of the encoding; a file read as UTF-8 gives back exactly
// its text (each line decoded and encoded again is the line); a file read in
// the code page loses no byte (each line gives one character per byte, the
// character its byte gives on its own, and no two bytes give the same one).
#include "FuzzCheck.h"
#include "platform/fs/LineSplit.h"
#include "platform/text/FileText.h"

#include <QSet>
#include <QStringDecoder>
#include <array>

using rostavel::text::FileText;
using rostavel::text::LegacyCodePage;

namespace {

// The pages a site may name, and the default.
const std::array<const char*, 5> kPages = {"windows-1252", "windows-1250", "windows-1253",
                                           "ISO-8859-8", "CP850"};

struct Page {
    LegacyCodePage page;
    QString byByte; // the character of each byte on its own
};

const Page& pageFor(quint8 pick) {
    static const auto pages = [] {
        std::array<Page, kPages.size()> out;
        for (size_t i = 0; i < kPages.size(); ++i) {
            out[i].page = LegacyCodePage::named(QString::fromLatin1(kPages[i]));
            for (int b = 0; b < 256; ++b) {
                const char c = char(b);
                out[i].byByte += out[i].page.decode(QByteArrayView(&c, 1));
            }
            FUZZ_CHECK(out[i].byByte.size() == 256, "a byte gives other than one character");
            FUZZ_CHECK(QSet<QChar>(out[i].byByte.begin(), out[i].byByte.end()).size() == 256,
                       "two bytes give the same character");
        }
        return out;
    }();
    return pages[pick % pages.size()];
}

// Valid UTF-8 (RFC 3629): shortest forms only, no surrogates, nothing above
// U+10FFFF.
bool modelValidUtf8(QByteArrayView s) {
    qsizetype i = 0;
    while (i < s.size()) {
        const auto b = quint8(s[i]);
        int more = 0;
        quint32 cp = 0, min = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            more = 1, cp = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            more = 2, cp = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            more = 3, cp = b & 0x07, min = 0x10000;
        } else {
            return false;
        }
        if (i + more >= s.size()) // cut short
            return false;
        for (int k = 1; k <= more; ++k) {
            const auto c = quint8(s[i + k]);
            if ((c & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += more + 1;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const Page& page = pageFor(data[0]);
    const QByteArray file(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    rostavel::fuzz::context = [&] {
        std::fprintf(stderr, "file: %s\n", rostavel::fuzz::printable(file).constData());
    };

    FileText how(page.page);
    const QByteArrayView text = how.take(file);
    // A UTF-16 mark: the whole file is that text, carried on as UTF-8.
    const bool littleEndian = file.startsWith("\xFF\xFE");
    if (littleEndian || file.startsWith("\xFE\xFF")) {
        QStringDecoder utf16(littleEndian ? QStringConverter::Utf16LE : QStringConverter::Utf16BE,
                             QStringConverter::Flag::Stateless); // an odd last byte: U+FFFD
        FUZZ_CHECK(text == QString(utf16.decode(QByteArrayView(file).sliced(2))).toUtf8(),
                   "a UTF-16 file is not its text in UTF-8");
        FUZZ_CHECK(how.reading() == FileText::Reading::Utf8, "a UTF-16 file is not read as UTF-8");
        return 0;
    }
    const bool marked = file.startsWith("\xEF\xBB\xBF");
    FUZZ_CHECK(text == QByteArrayView(file).sliced(marked ? 3 : 0),
               "more or less than the mark was dropped");
    const qsizetype nul = text.indexOf('\0');
    const bool utf8 = modelValidUtf8(nul < 0 ? text : text.first(nul));
    FUZZ_CHECK((how.reading() == FileText::Reading::Utf8) == utf8,
               "read as UTF-8 other than exactly when the text is valid UTF-8");

    for (const QByteArray& line : rostavel::fs::splitLines(text)) {
        const QString decoded = how.decode(line);
        if (utf8) {
            FUZZ_CHECK(decoded.toUtf8() == line, "a UTF-8 line does not give back its text");
            continue;
        }
        FUZZ_CHECK(decoded.size() == line.size(), "a code-page line lost or gained a character");
        for (qsizetype i = 0; i < line.size(); ++i)
            FUZZ_CHECK(decoded[i] == page.byByte[quint8(line[i])],
                       "a byte gives another character in a line than on its own");
    }
    return 0;
}
