// Fuzz target: a file's bytes cut into lines.
//
// Properties: no line holds a CR, an LF or a NUL; nothing behind the first
// NUL becomes a line; the lines joined with LF give the text before the
// first NUL with every CR LF, lone CR and LF written as one LF, followed by
// one LF exactly when that text ends in a line break; and the number of
// lines is the number of breaks, plus one for text after the last break.
#include "FuzzCheck.h"
#include "platform/fs/LineSplit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QByteArrayList lines = rostavel::fs::splitLines(bytes);

    for (const QByteArray& l : lines)
        FUZZ_CHECK(!l.contains('\r') && !l.contains('\n') && !l.contains('\0'),
                   "a line holds CR, LF or NUL");

    const qsizetype nul = bytes.indexOf('\0');
    QByteArray text = nul < 0 ? bytes : bytes.first(nul);
    text.replace("\r\n", "\n");
    text.replace('\r', '\n');
    const bool endsInBreak = text.endsWith('\n');
    const qsizetype breaks = text.count('\n');

    FUZZ_CHECK(lines.size() == breaks + (text.isEmpty() || endsInBreak ? 0 : 1),
               "the number of lines is not the number of breaks (plus a last unended line)");
    FUZZ_CHECK(lines.join('\n') + (endsInBreak ? "\n" : "") == text,
               "the lines joined again are not the text");
    return 0;
}
