#pragma once

#include <QStringView>

namespace rostavel::db {

// Where text cut to a column `width` wide ends, as its engine counts the
// width: SQL Server's in UTF-16 units, PostgreSQL's and SQLite's in
// characters (a letter outside the basic plane, an emoji, is two units and
// one character). Never between the two halves of such a letter, which
// would leave half a character behind. text.size() when all of it fits.
qsizetype widthEnd(QStringView text, int width, bool countsUtf16Units);

// Whether text is longer than a column `width` characters wide (the count
// of PostgreSQL and SQLite).
inline bool longerThanWidth(QStringView text, int width) {
    return widthEnd(text, width, false) < text.size();
}

} // namespace rostavel::db
