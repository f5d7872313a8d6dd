/*
 * Cuts directly at the width when it counts UTF-16 units, and walks the text, a surrogate pair as
 * one step, when it counts characters.
 */
#include "platform/db/ColumnWidth.h"

namespace rostavel::db {

qsizetype widthEnd(QStringView text, int width, bool countsUtf16Units) {
    qsizetype end = 0;
    if (countsUtf16Units) {
        if (text.size() <= width)
            return text.size();
        end = width;
    } else {
        int characters = 0;
        while (end < text.size() && characters < width) {
            end += text.at(end).isHighSurrogate() && end + 1 < text.size() &&
                           text.at(end + 1).isLowSurrogate()
                       ? 2
                       : 1;
            ++characters;
        }
        if (end == text.size())
            return end;
    }
    // An emoji followed by more text at width 1 in units gives end 1, inside the pair, so this
    // returns 0.
    if (end > 0 && text.at(end - 1).isHighSurrogate())
        --end;
    return end;
}

} // namespace rostavel::db
