#pragma once

#include <QByteArrayList>
#include <QByteArrayView>

namespace rostavel::fs {

// Cuts 8-bit text into lines. A CR, an LF, or a CR directly followed by an
// LF ends a line; the last line needs no break, and a break at the very end
// adds no further line; two breaks in a row make an empty line. A NUL byte
// ends the text: nothing behind it becomes a line. No byte-order mark is
// recognised. Pure; never fails.
QByteArrayList splitLines(QByteArrayView text);

// The same lines, pointing into the bytes that `text` views instead of
// copied (QByteArray::fromRawData): 24 bytes a line on top of the text,
// where copies take the text again and a header and a heap block per line.
// They are valid while those bytes live unchanged and are not
// NUL-terminated; a line kept longer must detach() first.
QByteArrayList splitLinesInPlace(QByteArrayView text);

// What a NUL leaves out of the lines: where the first one is (-1: none), the
// bytes after it, and the lines those bytes hold (the tail of the line the
// NUL cuts counts as one).
struct TextAfterNul {
    qsizetype nulAt = -1;
    qsizetype bytes = 0;
    qsizetype lines = 0;
};
TextAfterNul textAfterNul(QByteArrayView text);

} // namespace rostavel::fs
