#pragma once

#include "tests/support/EventLogFile.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace rostavel::test {

// The environment a program of this system runs with in a test, its state
// all in `folder`: the key store below folder/registry, the event log in
// folder/events.log, the test's systemd user manager. No display, so that
// messages go to standard output, and no notify socket, so that no run
// reports to a service manager by mistake.
QProcessEnvironment programEnvironment(const QString& folder);

// One installation of the service program: a copy of `program` in a fresh
// folder (so that the paths.ini and ExcMagic.Log beside it are its own),
// run with the programEnvironment of that folder. A copy that cannot be
// made fails the running test.
struct ServiceCopy {
    explicit ServiceCopy(const QString& program);

    TempDir dir;
    QString exe = dir.file(QStringLiteral("RostavelService"));
    QString ini = dir.file(QStringLiteral("paths.ini"));
    QString excLog = dir.file(QStringLiteral("ExcMagic.Log"));
    QString events = dir.file(QStringLiteral("events.log"));
    QString registry = dir.file(QStringLiteral("registry"));
    QString keyFile; // the key below `registry`
    QProcessEnvironment env = programEnvironment(dir.path());

    // Writes the key file with these value lines (see KeyFile.h), mode 0600.
    void writeKey(const QByteArray& valueLines) const;
    // Runs the copy with these arguments to its end.
    ProgramRun run(const QStringList& args) const;
    QList<EventEntry> entries() const { return readEventLog(events); }
    QString eventText() const { return eventLogText(events); }
};

} // namespace rostavel::test
