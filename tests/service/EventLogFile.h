#pragma once

#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

// Reads the entries that the event log appended to ROSTAVEL_EVENTLOG_FILE:
// one line each, "<time>\t<source>\t<type>\t<text>".
struct EventEntry {
    QString source;
    QString type;
    QString text;
};

inline QList<EventEntry> readEventLog(const QString& file) {
    QList<EventEntry> entries;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return entries;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split('\t');
        if (parts.size() < 4)
            continue;
        QString text = QString::fromUtf8(parts.mid(3).join('\t'));
        text.replace(QLatin1String("\\n"), QLatin1String("\n"))
            .replace(QLatin1String("\\\\"), QLatin1String("\\"));
        entries << EventEntry{QString::fromUtf8(parts[1]), QString::fromUtf8(parts[2]), text};
    }
    return entries;
}
