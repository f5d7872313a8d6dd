#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

namespace rostavel::db {

// A statement text with its ":name" markers replaced by "?".
struct MarkerText {
    QString sql;       // the text as the driver gets it
    QStringList names; // the marker names, in the order they stand
};

// Replaces every ":name" marker (a colon followed by a letter or "_", then
// letters, digits and "_") with "?". Colons inside string literals ('...'),
// quoted names ("..." and [...]) and comments (-- and /* */) are text, and
// so is "::" (a PostgreSQL cast). Never fails.
MarkerText rewriteMarkers(QStringView text);

} // namespace rostavel::db
