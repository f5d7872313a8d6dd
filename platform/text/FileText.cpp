#include "platform/text/FileText.h"

#include <QStringDecoder>

namespace rostavel::text {

namespace {
constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";
constexpr qsizetype kUtf8MarkSize = 3;
} // namespace

bool startsWithUtf8Mark(QByteArrayView bytes) {
    return bytes.startsWith(QByteArrayView(kUtf8Mark, kUtf8MarkSize));
}

QString fromUtf8Exactly(QByteArrayView bytes) {
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return utf8.decode(bytes);
}

QByteArrayView FileText::take(QByteArrayView file) {
    m_converted.clear();
    // UTF-16 with its mark, as a spreadsheet saves "Unicode text": decoded
    // whole before any line or NUL rule runs (a zero byte of a character is
    // no NUL), and read on as UTF-8.
    const bool littleEndian = file.startsWith("\xFF\xFE");
    if (littleEndian || file.startsWith("\xFE\xFF")) {
        QStringDecoder utf16(littleEndian ? QStringConverter::Utf16LE : QStringConverter::Utf16BE,
                             QStringConverter::Flag::Stateless);
        m_converted = QString(utf16.decode(file.sliced(2))).toUtf8();
        m_reading = Reading::Utf8;
        return m_converted;
    }
    const QByteArrayView text = startsWithUtf8Mark(file) ? file.sliced(kUtf8MarkSize) : file;
    const qsizetype nul = text.indexOf('\0');
    const QByteArrayView lines = nul < 0 ? text : text.first(nul);
    m_reading = lines.isValidUtf8() ? Reading::Utf8 : Reading::CodePage;
    return text;
}

} // namespace rostavel::text
