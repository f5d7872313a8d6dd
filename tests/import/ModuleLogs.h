#pragma once

#include "tests/support/EventLogFile.h"

#include <QByteArray>
#include <QString>

namespace rostavel::test {

// The logs of a module run in this process, in files of the test's own
// folder: the event log in events.log and the crash reporter's ExcMagic.Log,
// reports of handled failures included. Once this ends, both write where
// they wrote before.
class ModuleLogs {
public:
    explicit ModuleLogs(const QString& folder);
    ~ModuleLogs();
    ModuleLogs(const ModuleLogs&) = delete;
    ModuleLogs& operator=(const ModuleLogs&) = delete;

    const QString& eventLog() const { return m_events.file(); }
    const QString& excLog() const { return m_excLog; }
    // The event log's bytes, and its entries; empty when it was not written.
    QByteArray events() const;
    QList<EventEntry> entries() const { return m_events.entries(); }
    // ExcMagic.Log's bytes; empty when it was not written.
    QByteArray reports() const;
    // Removes both files, so that the next test reads only its own.
    void clear() const;

private:
    EventLogToFile m_events;
    QString m_excLog;
    QString m_excLogBefore;
    bool m_logHandledBefore = false;
};

} // namespace rostavel::test
