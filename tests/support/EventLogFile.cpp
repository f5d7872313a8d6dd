/*
 * Reads the event log's tab-separated lines back into entries, and points the log of this process
 * and its children at a file for an object's lifetime.
 */
#include "tests/support/EventLogFile.h"

#include "platform/eventlog/EventLog.h"
#include "tests/support/TestFiles.h"

#include <QFile>
#include <QStringList>

namespace rostavel::test {

namespace {

QByteArray unescape(const QByteArray& in) {
    QByteArray out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        // Takes a backslash and its follower as one pair, so an escaped backslash before an "n"
        // gives back those two characters, not a newline. A lone backslash at the end stays.
        if (in[i] == '\\' && i + 1 < in.size()) {
            const char c = in[++i];
            out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
        } else {
            out += in[i];
        }
    }
    return out;
}

} // namespace

QList<EventEntry> readEventLog(const QString& file) {
    QList<EventEntry> entries;
    for (const QByteArray& line : readFile(file).split('\n')) {
        const QList<QByteArray> parts = line.split('\t');
        // Drops the empty piece after the last newline, and lines without a text.
        if (parts.size() < 4)
            continue;
        EventEntry e{QString::fromUtf8(parts[1]),
                     QString::fromUtf8(parts[2]),
                     QString::fromUtf8(unescape(parts[3])),
                     {}};
        for (const QByteArray& field : parts.mid(4)) {
            const qsizetype eq = field.indexOf('=');
            e.fields.insert(field.left(eq), unescape(field.mid(eq + 1)));
        }
        entries << e;
    }
    return entries;
}

QString eventLogText(const QString& file) {
    QStringList lines;
    for (const EventEntry& e : readEventLog(file))
        lines << e.type + QLatin1Char(' ') + e.text;
    return lines.join(QLatin1Char('\n'));
}

// The file in use is recorded before the body switches it, so the destructor can put it back.
EventLogToFile::EventLogToFile(QString file)
    : m_file(std::move(file)), m_fileBefore(eventlog::fileInUse()),
      m_sink("ROSTAVEL_EVENTLOG_FILE", QFile::encodeName(m_file)) {
    eventlog::useFile(QFile::encodeName(m_file));
}

EventLogToFile::~EventLogToFile() {
    eventlog::useFile(m_fileBefore);
}

} // namespace rostavel::test
