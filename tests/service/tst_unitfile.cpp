// The unit that /install writes: in system scope the service runs as its
// own user in a sandbox that the system manager's own analysis rates at 2.0
// or below (systemd-analyze security on the unit file, offline), after the
// network and the local database servers; in user scope it runs as the user
// manager's user, unconfined. Both are started again after a start that
// could not reach the database.
#include "platform/managerbus/ManagerBus.h"
#include "platform/servicehost/SdBus.h"
#include "platform/servicehost/ServiceRegistration.h"
#include "shared/EnvironmentSettings.h"
#include "tests/support/TestEnvironment.h"

#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

using namespace rostavel::servicehost;

namespace {

ServiceConfig config() {
    ServiceConfig c{QStringLiteral("Rostavel"),
                    QStringLiteral("Rostavel"),
                    QStringLiteral("/opt/rost avel/RostavelService"),
                    {QStringLiteral("ROSTAVEL_CODEPAGE=windows-1252")}};
    c.user = QStringLiteral("rostavel-svc");
    c.supplementaryGroup = QStringLiteral("rostavel");
    c.readOnlyFolders = {QStringLiteral("/opt/rost avel")};
    c.writableFolders = {QStringLiteral("/etc/rostavel/registry")};
    return c;
}

} // namespace

class TestUnitFile : public QObject {
    Q_OBJECT
private slots:
    // Which manager /install registers with. A value that names none is
    // refused: taken for the system manager, a mistyped "user" would put
    // the unit where the operator never looks.
    void scopeSetting_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("scope"); // -1: refused
        QTest::newRow("unset") << QString() << int(Scope::System);
        QTest::newRow("system") << QStringLiteral("system") << int(Scope::System);
        QTest::newRow("any case, blanks around") << QStringLiteral(" User ") << int(Scope::User);
        QTest::newRow("mistyped") << QStringLiteral("usr") << -1;
        QTest::newRow("both") << QStringLiteral("user,system") << -1;
    }
    void scopeSetting() {
        QFETCH(QString, value);
        QFETCH(int, scope);
        const QString saved = rostavel::managerbus::scopeName();
        const auto restore = qScopeGuard([&] { rostavel::managerbus::useScopeName(saved); });
        rostavel::managerbus::useScopeName(value);
        if (scope >= 0) {
            QCOMPARE(int(currentScope()), scope);
            return;
        }
        try {
            currentScope();
            QFAIL("a scope that names no manager was taken");
        } catch (const SystemError& e) {
            QVERIFY2(e.message().contains(QStringLiteral("ROSTAVEL_SERVICE_SCOPE")),
                     qPrintable(e.message()));
            QVERIFY2(e.message().contains(value.trimmed()), qPrintable(e.message()));
        }
    }

    // /install carries every setting the program reads from its environment
    // (set but empty included, unset left out) and the ODBC configuration,
    // in the order of their names; no other ROSTAVEL_ name, such as the
    // test harness's, reaches the unit.
    void installCarriesTheSettingsTheProgramReads() {
        using rostavel::EnvironmentSettings;
        QStringList names{QStringLiteral("ODBCSYSINI"), QStringLiteral("ROSTAVEL_TEST_SECRET"),
                          QStringLiteral("ROSTAVEL_NO_SUCH_SETTING")};
        for (const rostavel::EnvironmentVariable& v : rostavel::kEnvironmentVariables)
            names << QString::fromLatin1(v.name);
        QHash<QString, QByteArray> saved;
        for (const QString& name : names)
            if (qEnvironmentVariableIsSet(qPrintable(name)))
                saved.insert(name, qgetenv(qPrintable(name)));
        const auto restore = qScopeGuard([&] {
            for (const QString& name : names)
                if (saved.contains(name))
                    qputenv(qPrintable(name), saved.value(name));
                else
                    qunsetenv(qPrintable(name));
        });

        QStringList expected;
        for (const QString& name : names) {
            const QByteArray value = name == QLatin1String("ROSTAVEL_WHOLE_FILE")
                                         ? QByteArray()
                                         : "value of " + name.toLatin1();
            qputenv(qPrintable(name), value);
            if (!name.contains(QLatin1String("TEST")) && !name.contains(QLatin1String("NO_SUCH")))
                expected << name + QLatin1Char('=') + QString::fromLatin1(value);
        }
        qunsetenv("ROSTAVEL_MAX_FILE_MB");
        expected.removeAll(QStringLiteral("ROSTAVEL_MAX_FILE_MB=value of ROSTAVEL_MAX_FILE_MB"));
        expected.sort();

        const EnvironmentSettings read = EnvironmentSettings::fromEnvironment();
        QCOMPARE(installEnvironment(rostavel::environmentEntries(read)), expected);
        QCOMPARE(read.wholeFile, QByteArray(""));
        QVERIFY(read.maxFileMb.isNull());

        // A program that reads only what it uses gets nothing else.
        const EnvironmentSettings scopeOnly =
            EnvironmentSettings::fromEnvironment({&EnvironmentSettings::serviceScope});
        QCOMPARE(scopeOnly.serviceScope, QByteArray("value of ROSTAVEL_SERVICE_SCOPE"));
        QCOMPARE(rostavel::environmentEntries(scopeOnly),
                 QStringList{QStringLiteral("ROSTAVEL_SERVICE_SCOPE=value of "
                                            "ROSTAVEL_SERVICE_SCOPE")});
    }

    void systemScopeRunsAsTheServiceUserInASandbox() {
        const QString unit = unitFileText(config(), Scope::System);
        for (const char* line :
             {"User=rostavel-svc\n", "SupplementaryGroups=rostavel\n", "LogsDirectory=rostavel\n",
              "StateDirectory=rostavel\n", "LogsDirectoryMode=0750\n", "StateDirectoryMode=0750\n",
              "ReadOnlyPaths=\"/opt/rost avel\"\n", "ReadWritePaths=\"-/etc/rostavel/registry\"\n",
              "NoNewPrivileges=yes\n", "CapabilityBoundingSet=CAP_LEASE\n", "ProtectSystem=full\n",
              "PrivateTmp=yes\n", "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n",
              "SystemCallFilter=@system-service\n", "MemoryDenyWriteExecute=yes\n", "UMask=0027\n",
              "WantedBy=multi-user.target\n"})
            QVERIFY2(unit.contains(QLatin1String(line)), line);
    }

    void userScopeIsUnconfined() {
        const QString unit = unitFileText(config(), Scope::User);
        for (const char* setting : {"User=", "SupplementaryGroups=", "Protect", "Capability",
                                    "LogsDirectory=", "ReadOnlyPaths=", "UMask="})
            QVERIFY2(!unit.contains(QLatin1String(setting)), setting);
        QVERIFY(unit.contains(QLatin1String("WantedBy=default.target\n")));
    }

    // Both scopes start the service again after a start that could not open
    // its database, but not after a configuration mistake (78); only the
    // system's unit is ordered after the network and the local database
    // servers (a user manager cannot order against system units). Each
    // line in the section systemd reads it from.
    void startOrderAndRestartPolicy_data() {
        QTest::addColumn<int>("scope");
        QTest::newRow("system") << int(Scope::System);
        QTest::newRow("user") << int(Scope::User);
    }
    void startOrderAndRestartPolicy() {
        QFETCH(int, scope);
        const QString unit = unitFileText(config(), Scope(scope));
        const auto section = [&unit](const char* name) {
            const qsizetype begin = unit.indexOf(QLatin1String(name));
            const qsizetype end = unit.indexOf(QLatin1String("\n["), begin);
            return begin < 0 ? QString() : unit.mid(begin, end < 0 ? -1 : end - begin + 1);
        };
        const QString unitSection = section("[Unit]\n");
        const QString serviceSection = section("[Service]\n");
        for (const char* line :
             {"Restart=on-failure\n", "RestartSec=15\n", "RestartPreventExitStatus=78\n"})
            QVERIFY2(serviceSection.contains(QLatin1String(line)), line);
        QVERIFY(unitSection.contains(QLatin1String("\nStartLimitIntervalSec=0\n")));
        const QStringList order{QStringLiteral("Wants=network-online.target\n"),
                                QStringLiteral("After=network-online.target postgresql.service "
                                               "mssql-server.service\n")};
        for (const QString& line : order)
            QCOMPARE(unitSection.contains(line), Scope(scope) == Scope::System);
        QVERIFY(!unit.contains(QLatin1String("Requires=")) &&
                !unit.contains(QLatin1String("BindsTo=")));
    }

    // The figure systemd prints for the unit, which the README quotes
    // ("rates it 1.6"): a sandbox setting lost or added moves it by 0.1 or
    // more, so the figure is held at 1.6 exactly (one decimal, as printed).
    void exposureAsQuoted() {
        if (QStandardPaths::findExecutable(QStringLiteral("systemd-analyze")).isEmpty()) {
            if (rostavel::test::inCi())
                QFAIL("systemd-analyze is not installed (scripts/packages.txt names systemd)");
            QSKIP("systemd-analyze is not installed");
        }
        rostavel::test::TempDir dir;
        QFile f(dir.file(QStringLiteral("Rostavel.service")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(unitFileText(config(), Scope::System).toUtf8());
        f.close();
        QProcess analyze;
        analyze.setWorkingDirectory(dir.path());
        analyze.start(QStringLiteral("systemd-analyze"),
                      {QStringLiteral("security"), QStringLiteral("--offline=true"),
                       QStringLiteral("--no-pager"), QStringLiteral("Rostavel.service")});
        QVERIFY(analyze.waitForFinished(-1));
        const QString out =
            QString::fromUtf8(analyze.readAllStandardOutput() + analyze.readAllStandardError());
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("Overall exposure level for Rostavel.service: "
                                              "([0-9]+\\.[0-9])"))
                .match(out);
        QVERIFY2(m.hasMatch(), qPrintable(out));
        // systemd names every line it cannot take ("Rostavel.service:12: Unknown key ...").
        QVERIFY2(!out.contains(QRegularExpression(QStringLiteral("Rostavel\\.service:[0-9]+:"))),
                 qPrintable(out));
        qInfo("systemd-analyze security: %s", qPrintable(m.captured(1)));
        QVERIFY2(m.captured(1) == QLatin1String("1.6"), qPrintable(out));
    }
};

QTEST_GUILESS_MAIN(TestUnitFile)
#include "tst_unitfile.moc"
