/*
 * Gives a test its own installed copy of the service, whose files and environment all point into
 * one temporary folder. Members are made in the order they are declared, so the folder exists
 * before the paths, the key file's path follows registry, and the program is copied last.
 */
#include "tests/support/ServiceCopy.h"

#include "tests/support/KeyFile.h"

#include <QFile>
#include <QTest>

namespace rostavel::test {

QProcessEnvironment programEnvironment(const QString& folder) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // These replace whatever the test program inherited, so a run cannot reach the test's own
    // registry or event log.
    env.insert(QStringLiteral("ROSTAVEL_SERVICE_SCOPE"), QStringLiteral("user"));
    env.insert(QStringLiteral("ROSTAVEL_REGISTRY_ROOT"), folder + QStringLiteral("/registry"));
    env.insert(QStringLiteral("ROSTAVEL_EVENTLOG_FILE"), folder + QStringLiteral("/events.log"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("NOTIFY_SOCKET"));
    return env;
}

ServiceCopy::ServiceCopy(const QString& program) : keyFile(keyFileIn(registry)) {
    QVERIFY2(QFile::copy(program, exe), qPrintable(program));
}

void ServiceCopy::writeKey(const QByteArray& valueLines) const {
    writeFile(keyFile, keyFileText(valueLines));
    // Mode 0600, as provisioning makes it: the service warns about a key
    // file that every local user may read.
    QVERIFY(QFile::setPermissions(keyFile, QFile::ReadOwner | QFile::WriteOwner));
}

ProgramRun ServiceCopy::run(const QStringList& args) const {
    return runProgram(exe, args, env);
}

} // namespace rostavel::test
