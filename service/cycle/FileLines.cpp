/*
 * Decodes a file's bytes and cuts the text into lines that share one buffer.
 */
#include "service/cycle/FileLines.h"

#include <functional>

namespace rostavel {

FileLines readLines(text::FileText& reading, QByteArray bytes) {
    const QByteArrayView text = reading.take(bytes);
    // Unlike a plain <=, this orders pointers into unrelated buffers reliably, as when the decoded
    // text lies outside `bytes`.
    const std::less_equal<const char*> notAfter;
    const bool inFile = notAfter(bytes.constData(), text.data()) &&
                        notAfter(text.data() + text.size(), bytes.constData() + bytes.size());
    FileLines lines;
    // Text outside `bytes` is copied, so that the result owns it.
    lines.text = inFile ? std::move(bytes) : text.toByteArray();
    // After the move the same buffer: `text` still points into it.
    const QByteArrayView held = inFile ? text : QByteArrayView(lines.text);
    lines.InFile = fs::splitLinesInPlace(held);
    lines.afterNul = fs::textAfterNul(held);
    return lines;
}

} // namespace rostavel
