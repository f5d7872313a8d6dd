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

} // namespace rostavel::fs
