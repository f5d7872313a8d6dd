#pragma once

#include "platform/text/CodePage.h"

#include <QByteArrayView>
#include <QString>

// Small helpers over 8-bit text shared by the settings files' parsers.
namespace rostavel::text {

// A blank of a settings line: space or tab.
inline bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// The text without blanks at either end.
inline QByteArrayView trimmedBlanks(QByteArrayView s) {
    while (!s.isEmpty() && isBlank(s.front()))
        s = s.sliced(1);
    while (!s.isEmpty() && isBlank(s.back()))
        s.chop(1);
    return s;
}

// Names compared without regard to case, letters of the code page included
// ("Ä" matches "ä"). Each byte is one character, so lengths must agree.
inline bool equalsNoCase(QByteArrayView a, QByteArrayView b) {
    return a.size() == b.size() &&
           QString::compare(fromCodePage(a), fromCodePage(b), Qt::CaseInsensitive) == 0;
}

} // namespace rostavel::text
