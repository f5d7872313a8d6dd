/*
 * Points the crash reporter at a log in the test's folder and restores its settings at the end,
 * holding the reporter's mutex both times.
 */
#include "tests/import/ModuleLogs.h"

#include "platform/excmagic/ExcMagic.h"
#include "tests/support/TestFiles.h"

#include <QFile>
#include <QTest>

namespace rostavel::test {

ModuleLogs::ModuleLogs(const QString& folder)
    : m_events(folder + QStringLiteral("/events.log")),
      m_excLog(folder + QStringLiteral("/ExcMagic.Log")) {
    excmagic::TExcMagic* reporter = excmagic::ExcMagic();
    // On failure QVERIFY returns from the constructor, with nothing changed.
    QVERIFY(reporter);
    std::lock_guard lock(reporter->mutex);
    // Saved before being overwritten; nested objects must end in reverse order, or an outdated
    // setting is put back.
    m_excLogBefore = reporter->LogFile;
    m_logHandledBefore = reporter->LogHandled;
    reporter->LogFile = m_excLog;
    reporter->LogHandled = true;
}

ModuleLogs::~ModuleLogs() {
    if (excmagic::TExcMagic* reporter = excmagic::ExcMagic()) {
        std::lock_guard lock(reporter->mutex);
        reporter->LogFile = m_excLogBefore;
        reporter->LogHandled = m_logHandledBefore;
    }
}

QByteArray ModuleLogs::events() const {
    return readFile(eventLog());
}

QByteArray ModuleLogs::reports() const {
    return readFile(m_excLog);
}

void ModuleLogs::clear() const {
    QFile::remove(eventLog());
    QFile::remove(m_excLog);
}

} // namespace rostavel::test
