/*
 * Turns named markers into positional "?" in one pass over the statement. Quoted stretches,
 * comments and "::" are recognised first and copied whole, so a colon inside them never reaches
 * the marker branch. Each replaced marker adds its name to the list, which keeps names[k] in step
 * with the k-th replaced marker.
 */
#include "platform/db/MarkerText.h"

namespace rostavel::db {
namespace {

bool startsName(QChar c) {
    return c.isLetter() || c == QLatin1Char('_');
}
bool inName(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// Copies from text[i] up to and including the closing character (a doubled
// closing character stays inside); returns the index after it.
qsizetype copyQuoted(QStringView text, qsizetype i, QChar close, QString& out) {
    // The opening character is copied before the loop, so that a quote that also closes is not
    // taken for the end at once. Without a closing character the copy runs to the end of the text.
    out += text[i++];
    while (i < text.size()) {
        out += text[i];
        if (text[i] == close) {
            if (i + 1 < text.size() && text[i + 1] == close) {
                out += text[i + 1];
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    return i;
}

} // namespace

MarkerText rewriteMarkers(QStringView text) {
    MarkerText result;
    result.sql.reserve(text.size());
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text[i];
        const QChar next = i + 1 < n ? text[i + 1] : QChar();
        if (c == QLatin1Char('\'')) {
            i = copyQuoted(text, i, QLatin1Char('\''), result.sql);
        } else if (c == QLatin1Char('"')) {
            i = copyQuoted(text, i, QLatin1Char('"'), result.sql);
        } else if (c == QLatin1Char('[')) {
            i = copyQuoted(text, i, QLatin1Char(']'), result.sql);
        } else if (c == QLatin1Char('-') && next == QLatin1Char('-')) {
            const qsizetype end = text.indexOf(QLatin1Char('\n'), i);
            // Stops before the line break, which the main loop then copies as plain text.
            const qsizetype stop = end < 0 ? n : end;
            result.sql += text.mid(i, stop - i);
            i = stop;
        } else if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
            const qsizetype end = text.indexOf(QLatin1String("*/"), i + 2);
            const qsizetype stop = end < 0 ? n : end + 2;
            result.sql += text.mid(i, stop - i);
            i = stop;
        } else if (c == QLatin1Char(':') && next == QLatin1Char(':')) {
            result.sql += QLatin1String("::");
            // Both colons are passed together; otherwise the second one in "x::int" would start a
            // marker named "int".
            i += 2;
        } else if (c == QLatin1Char(':') && startsName(next)) {
            qsizetype end = i + 1;
            while (end < n && inName(text[end]))
                ++end;
            // A name used twice is listed twice: "a = :id or b = :id" gives two "?" and the names
            // id, id.
            result.names << text.mid(i + 1, end - i - 1).toString();
            result.sql += QLatin1Char('?');
            i = end;
        } else {
            result.sql += c;
            ++i;
        }
    }
    return result;
}

} // namespace rostavel::db
