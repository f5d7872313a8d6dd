/*
 * Turns an event log file back into entries that tests can compare. Lines and tabs are split first
 * and the pieces unescaped afterwards, so an escaped newline or tab is never taken for a
 * separator. A file that can't be opened gives an empty list, just like one without entries.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// Reads the entries that the event log appended to ROSTAVEL_EVENTLOG_FILE:
// one line each, "<time>\t<source>\t<type>\t<text>" and then
// "\tNAME=value" per field, with "\\", "\n" and "\t" escaped.
struct EventEntry {
    QString source;
    QString type;
    QString text;
    QMap<QByteArray, QByteArray> fields;
};

inline QByteArray unescapeEventLog(const QByteArray& in) {
    QByteArray out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        // Each pair is consumed whole, so backslash, backslash, t gives a backslash and a t, not a
        // tab. A lone backslash at the end is kept.
        if (in[i] == '\\' && i + 1 < in.size()) {
            const char c = in[++i];
            out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
        } else {
            out += in[i];
        }
    }
    return out;
}

inline QList<EventEntry> readEventLog(const QString& file) {
    QList<EventEntry> entries;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return entries;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split('\t');
        // Also skips the empty piece that split() leaves after the last newline.
        if (parts.size() < 4)
            continue;
        EventEntry e{QString::fromUtf8(parts[1]), QString::fromUtf8(parts[2]),
                     QString::fromUtf8(unescapeEventLog(parts[3])), {}};
        for (const QByteArray& field : parts.mid(4)) {
            // Only the first '=' separates, so a value may contain more of them; a repeated name
            // keeps its last value.
            const qsizetype eq = field.indexOf('=');
            e.fields.insert(field.left(eq), unescapeEventLog(field.mid(eq + 1)));
        }
        entries << e;
    }
    return entries;
}
