#pragma once

#include "tests/support/EnvOverride.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

// The event log's file sink as the tests read it. With ROSTAVEL_EVENTLOG_FILE
// set, every entry is one line "<time>\t<source>\t<type>\t<text>" and then
// "\tNAME=value" per field, with "\\", "\n" and "\t" escaped.
namespace rostavel::test {

struct EventEntry {
    QString source;
    QString type;
    QString text;
    QMap<QByteArray, QByteArray> fields;
};

// The entries of the file, in order; none when it cannot be read.
QList<EventEntry> readEventLog(const QString& file);

// The entries as "<type> <text>", one a line: for a message that shows
// what was logged.
QString eventLogText(const QString& file);

// While it lives, this process's event log writes to `file`, and so do the
// programs it starts (ROSTAVEL_EVENTLOG_FILE); then both are as they were
// before.
class EventLogToFile {
public:
    explicit EventLogToFile(QString file);
    EventLogToFile(const EventLogToFile&) = delete;
    EventLogToFile& operator=(const EventLogToFile&) = delete;
    ~EventLogToFile();

    const QString& file() const { return m_file; }
    QList<EventEntry> entries() const { return readEventLog(m_file); }

private:
    QString m_file;
    QByteArray m_fileBefore; // of this process's event log
    EnvOverride m_sink;      // for the programs it starts
};

} // namespace rostavel::test
