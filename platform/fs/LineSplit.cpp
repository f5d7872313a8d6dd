#include "platform/fs/LineSplit.h"

namespace rostavel::fs {

namespace {

// Cuts text into lines, each made by line(view).
template <class Line> QByteArrayList cutLines(QByteArrayView text, Line line) {
    if (const qsizetype nul = text.indexOf('\0'); nul >= 0)
        text = text.first(nul);
    // Count the lines first: a list that grows by doubling would, for a file
    // of a million short lines, hold up to twice the room it needs and copy
    // it on the way, on top of the file and the lines themselves.
    qsizetype breaks = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')))
            ++breaks;
    QByteArrayList lines;
    lines.reserve(breaks + 1);
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n')
            continue;
        lines.append(line(text.sliced(start, i - start)));
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.append(line(text.sliced(start)));
    return lines;
}

} // namespace

QByteArrayList splitLines(QByteArrayView text) {
    return cutLines(text, [](QByteArrayView line) { return line.toByteArray(); });
}

QByteArrayList splitLinesInPlace(QByteArrayView text) {
    return cutLines(text, [](QByteArrayView line) {
        return QByteArray::fromRawData(line.data(), line.size());
    });
}

TextAfterNul textAfterNul(QByteArrayView text) {
    TextAfterNul after;
    after.nulAt = text.indexOf('\0');
    if (after.nulAt < 0)
        return after;
    const QByteArrayView rest = text.sliced(after.nulAt + 1);
    after.bytes = rest.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < rest.size(); ++i) {
        if (rest[i] != '\r' && rest[i] != '\n')
            continue;
        ++after.lines;
        if (rest[i] == '\r' && i + 1 < rest.size() && rest[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < rest.size())
        ++after.lines;
    return after;
}

} // namespace rostavel::fs
