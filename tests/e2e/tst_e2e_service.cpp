// RostavelService under a real systemd user manager: registration, the
// service run with its start-up and poll ticks against SQLite and
// PostgreSQL, pause and continue, stops and restarts, start-up failures
// (a start fails until its database is back; a configuration mistake fails
// it for good), a run started by hand. The unit name is fixed, so these run one after the other in
// this one executable. Each test uses a copy of the program in its own folder, which therefore
// holds its own paths.ini and ExcMagic.Log.
#include "service/TRostavel.h"
#include "shared/PasswordOffset.h"
#include "tests/import/ImportFixture.h"
#include "tests/import/ImportInstallation.h"
#include "tests/support/KeyFile.h"
#include "tests/support/OwnPostgres.h"
#include "tests/support/ServiceCopy.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <memory>

using namespace rostavel;
using rostavel::test::Engine;
using rostavel::test::EventEntry;
using rostavel::test::ImportDb;
using rostavel::test::ProgramRun;
using rostavel::test::regString;
using rostavel::test::systemctl;
using rostavel::test::waitFor;

namespace {

QString unitProperty(const QString& name) {
    return test::unitProperty(QStringLiteral("Rostavel.service"), name);
}

// False once the service has ended or is ending: a wait for what it does
// ends there too, and the test fails on what it finds.
bool serviceRuns() {
    return unitProperty(QStringLiteral("ActiveState")) == QLatin1String("active");
}

// One installation: a copy of the program, its key store, paths.ini, the
// import folder and the event-log file, all in a fresh folder. It is
// stopped and unregistered at its end.
struct Installation : test::ImportInstallation {
    // "Disable Old Employees" off; a SQLite key with WinAuth "0".
    Installation() : ImportInstallation(QStringLiteral(ROSTAVEL_SERVICE_EXE), false, false) {}

    using ImportInstallation::writeKeyFor;
    // The key for the database of a server of the test's own.
    void writeKeyFor(const test::OwnPostgres& server) {
        writeKey("\"SERVER\"=" + regString(server.dsn().toUtf8()) +
                 "\r\n\"LOGIN\"=\"postgres\"\r\n\"DATABASENAME\"=\"faults\"\r\n\"PASSWORD\"=" +
                 regString(obfuscatePassword(server.password().toUtf8())) +
                 "\r\n\"WinAuth\"=\"0\"\r\n");
    }

    // A drop-in for the registered unit, as "systemctl edit" makes one; it
    // goes with the installation.
    void addDropIn(const QByteArray& serviceLines) {
        test::writeFile(dropInFolder + QStringLiteral("/test.conf"), "[Service]\n" + serviceLines);
        systemctl({QStringLiteral("daemon-reload")});
    }
    QString dropInFolder = test::userUnitFile(QStringLiteral("Rostavel.service.d"));

    // Puts an import file in the folder whole.
    void drop(const QString& name, const QByteArray& content) {
        test::writeWhole(folder + QLatin1Char('/') + name, content);
    }

    ProgramRun install(const QStringList& extra = {}) {
        return run(QStringList{QStringLiteral("/install")} + extra);
    }
    ProgramRun uninstall(const QStringList& extra = {}) {
        return run(QStringList{QStringLiteral("-UnInstall")} + extra);
    }

    ~Installation() {
        systemctl({QStringLiteral("stop"), QStringLiteral("Rostavel.service")});
        run({QStringLiteral("/uninstall"), QStringLiteral("/silent")});
        if (QDir(dropInFolder).removeRecursively())
            systemctl({QStringLiteral("daemon-reload")});
        systemctl({QStringLiteral("reset-failed"), QStringLiteral("Rostavel.service")});
    }
};

QByteArray employeeLines(int from, int count) {
    QByteArray out;
    for (int i = from; i < from + count; ++i)
        out += QByteArray::number(i) + ",B" + QByteArray::number(i) + ",D" +
               QByteArray::number(i % 7) + ",1234,First" + QByteArray::number(i) +
               ",Last,c1,c2,1\r\n";
    return out;
}

} // namespace

class TestE2eService : public QObject {
    Q_OBJECT
private slots:
    void init() { ROSTAVEL_REQUIRE_SYSTEMD(); }

    void installRegistersTheUnit() {
        Installation in;
        const ProgramRun first = in.install();
        QCOMPARE(first.err, QByteArray());
        QCOMPARE(first.out, QByteArray("Service installed successfully\n"));
        QCOMPARE(first.status, 0);

        const QString unit = test::userUnitFile(QStringLiteral("Rostavel.service"));
        QVERIFY(QFile::exists(unit));
        const QString text = QString::fromUtf8(test::readFile(unit));
        QVERIFY(text.contains(QStringLiteral("Description=Rostavel\n")));
        QVERIFY(text.contains(QStringLiteral("Type=notify\n")));
        QVERIFY(text.contains(QStringLiteral("ExecStart=\"%1\"\n").arg(in.exe)));
        QVERIFY(text.contains(QStringLiteral("Environment=\"ROSTAVEL_REGISTRY_ROOT=%1\"\n")
                                  .arg(in.dir.file(QStringLiteral("registry")))));
        QVERIFY(text.contains(QStringLiteral("WantedBy=default.target\n")));
        QVERIFY(!text.contains(QStringLiteral("ROSTAVEL_TEST_"))); // the harness's secrets stay out
        QCOMPARE(systemctl({QStringLiteral("is-enabled"), QStringLiteral("Rostavel.service")}),
                 QStringLiteral("enabled"));
        // The restart policy, as the manager took it: again 15 s after a
        // failure, never after status 78, and no start limit.
        QCOMPARE(unitProperty(QStringLiteral("Restart")), QStringLiteral("on-failure"));
        QCOMPARE(unitProperty(QStringLiteral("RestartUSec")), QStringLiteral("15s"));
        QCOMPARE(unitProperty(QStringLiteral("RestartPreventExitStatus")), QStringLiteral("78"));
        QCOMPARE(unitProperty(QStringLiteral("StartLimitIntervalUSec")), QStringLiteral("0"));

        const ProgramRun again = in.install();
        QCOMPARE(again.status, 1);
        QCOMPARE(again.out, QByteArray());
        QCOMPARE(again.err,
                 QByteArray("Service \"Rostavel\" failed to install with error: \"System "
                            "Error.  Code: 1073.\nThe specified service already exists.\"\n"));

        const ProgramRun removed = in.uninstall({QStringLiteral("-silent")});
        QCOMPARE(removed.status, 0);
        QCOMPARE(removed.out, QByteArray()); // SILENT: nothing on success
        QVERIFY(!QFile::exists(unit));
        QCOMPARE(unitProperty(QStringLiteral("LoadState")), QStringLiteral("not-found"));

        const ProgramRun missing = in.uninstall();
        QCOMPARE(missing.status, 1);
        QCOMPARE(missing.err, QByteArray("Service \"Rostavel\" failed to uninstall with error: "
                                         "\"System Error.  Code: 1060.\nThe specified service does "
                                         "not exist as an installed service.\"\n"));
    }

    void installWinsOverUninstall() {
        Installation in;
        const ProgramRun both = in.run({QStringLiteral("/UNINSTALL"), QStringLiteral("/Install")});
        QCOMPARE(both.out, QByteArray("Service installed successfully\n"));
        QCOMPARE(in.uninstall().out, QByteArray("Service uninstalled successfully\n"));
    }

    void startedByHandWritesOneEntryAndEnds() {
        Installation in;
        const ProgramRun r = in.run({QStringLiteral("/silent"), QStringLiteral("extra")});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, QByteArray()); // nothing shown
        const QList<EventEntry> entries = in.entries();
        QCOMPARE(entries.size(), 1);
        QCOMPARE(
            entries[0].text,
            QStringLiteral("The service process could not connect to the service controller."));
        QCOMPARE(entries[0].source, QStringLiteral("RostavelService"));
        QVERIFY(!QFile::exists(in.keyFile)); // no settings read
    }

    // A stop that reaches the service before its start-up tick (3 s after
    // the start), while the start still waits for it: the tick never runs,
    // so the key store is never opened and nothing is logged, and the
    // service ends as stopped (status 0), not failed. The stop came in time
    // when the whole of start, queries and stop took less than 2.5 s by the
    // test's own clock (the process started after the start was asked for,
    // and had its stop before the stop returned); a run that a loaded
    // machine made slower proves nothing and is tried again, for as long as
    // it takes: no number of slow runs is a failure.
    void stopBeforeTheStartUpTick() {
        Installation in;
        QCOMPARE(in.install().status, 0);
        for (int attempt = 1;; ++attempt) {
            QElapsedTimer clock;
            clock.start();
            systemctl({QStringLiteral("start"), QStringLiteral("--no-block"),
                       QStringLiteral("Rostavel.service")});
            // The process runs and said so.
            waitFor([] { return !unitProperty(QStringLiteral("StatusText")).isEmpty(); },
                    std::chrono::milliseconds(20));
            const QString state = unitProperty(QStringLiteral("ActiveState"));
            const QString status = unitProperty(QStringLiteral("StatusText"));
            systemctl({QStringLiteral("stop"), QStringLiteral("Rostavel.service")});
            const qint64 tookMs = clock.elapsed();
            if (tookMs < 2500) {
                QCOMPARE(state, QStringLiteral("activating")); // not ready before the tick
                QCOMPARE(status, QStringLiteral("Start pending"));
                break;
            }
            qInfo("attempt %d: start to stop took %lld ms, too long to tell", attempt, tookMs);
            QFile::remove(in.keyFile);
            QFile::remove(in.events);
        }
        QCOMPARE(unitProperty(QStringLiteral("ActiveState")), QStringLiteral("inactive"));
        QCOMPARE(unitProperty(QStringLiteral("Result")), QStringLiteral("success"));
        QCOMPARE(unitProperty(QStringLiteral("ExecMainStatus")), QStringLiteral("0"));
        QCOMPARE(unitProperty(QStringLiteral("NRestarts")), QStringLiteral("0"));
        QVERIFY(!QFile::exists(in.keyFile)); // the key store was never opened (it would be created)
        QVERIFY(in.entries().isEmpty());
    }

    void importsAtTheFirstPoll_data() { test::addEngines(); }
    void importsAtTheFirstPoll() {
        QFETCH(Engine, engine);
        Installation in;
        ROSTAVEL_OPEN_IMPORT_DB(db, engine, in.dir.path());
        in.writeKeyFor(db);
        // The legacy code page goes into the unit with the install.
        in.env.insert(QStringLiteral("ROSTAVEL_CODEPAGE"), QStringLiteral("windows-1250"));
        QCOMPARE(in.install().status, 0);
        // A spreadsheet's "CSV UTF-8": a byte-order mark, then UTF-8.
        in.drop(QStringLiteral("staff.csv"), "\xef\xbb\xbf"
                                             "1,B1,D1,1234,Zo\xc3\xab,M\xc3\xbcller,c1,c2,1\r\n" +
                                                 employeeLines(2, 2));
        int started = -1;
        systemctl({QStringLiteral("start"), QStringLiteral("Rostavel.service")}, &started);
        QCOMPARE(started, 0);
        QCOMPARE(unitProperty(QStringLiteral("ActiveState")), QStringLiteral("active"));
        // The start returned once the start-up tick was done: the service
        // holds its database open already.
        const QString dbFile = in.dir.file(QStringLiteral("import.db"));
        const auto holdsDatabase = [&] {
            return engine != Engine::SQLite ||
                   test::processHoldsFile(unitProperty(QStringLiteral("MainPID")).toLongLong(),
                                          dbFile);
        };
        QVERIFY(holdsDatabase());

        // Start-up tick after 3 s, first poll 15 s later (or the service ended).
        waitFor([&] { return db.empCount() == 3 || !serviceRuns(); });
        QVERIFY2(db.empCount() == 3, qPrintable(db.error()));
        QCOMPARE(db.empRows(QStringLiteral("2")).value(0).value(4), QStringLiteral("First2"));
        // The first number is "1", with no mark glued to it, and the names
        // are the file's letters.
        const QList<QStringList> first = db.empRows(QStringLiteral("1"));
        QCOMPARE(first.size(), 1);
        QCOMPARE(first[0].mid(4, 2),
                 (QStringList{QStringLiteral("Zoë"), QStringLiteral("Müller")}));
        QVERIFY(!QFile::exists(in.folder + QStringLiteral("/staff.csv")));

        // Pause: reported paused, imports go on.
        systemctl({QStringLiteral("kill"), QStringLiteral("-s"), QStringLiteral("SIGUSR1"),
                   QStringLiteral("Rostavel.service")});
        waitFor([] {
            return unitProperty(QStringLiteral("StatusText"))
                       .startsWith(QStringLiteral("Paused")) ||
                   !serviceRuns();
        });
        QVERIFY(unitProperty(QStringLiteral("StatusText")).startsWith(QStringLiteral("Paused")));
        // A Windows file of the site's code page.
        in.drop(QStringLiteral("more.txt"),
                "10,,,,\x8cwi\xb9tek,Dvo\xf8\xe1k,,,1\r\n" + employeeLines(11, 1));
        waitFor([&] { return db.empCount() == 5 || !serviceRuns(); });
        QVERIFY2(db.empCount() == 5, qPrintable(db.error()));
        QCOMPARE(db.empRows(QStringLiteral("10")).value(0).mid(4, 2),
                 (QStringList{QStringLiteral("Świątek"), QStringLiteral("Dvořák")}));
        QCOMPARE(unitProperty(QStringLiteral("ActiveState")), QStringLiteral("active"));

        systemctl({QStringLiteral("kill"), QStringLiteral("-s"), QStringLiteral("SIGUSR2"),
                   QStringLiteral("Rostavel.service")});
        waitFor([] {
            return unitProperty(QStringLiteral("StatusText"))
                       .startsWith(QStringLiteral("Running")) ||
                   !serviceRuns();
        });
        QVERIFY(unitProperty(QStringLiteral("StatusText")).startsWith(QStringLiteral("Running")));
        // A restart is a stop and a start that waits for the start-up tick.
        const QString before = unitProperty(QStringLiteral("MainPID"));
        int restarted = -1;
        systemctl({QStringLiteral("restart"), QStringLiteral("Rostavel.service")}, &restarted);
        QCOMPARE(restarted, 0);
        QVERIFY(unitProperty(QStringLiteral("MainPID")) != before);
        QCOMPARE(unitProperty(QStringLiteral("StatusText")), QStringLiteral("Running"));
        QVERIFY(holdsDatabase());

        systemctl({QStringLiteral("stop"), QStringLiteral("Rostavel.service")});
        QCOMPARE(unitProperty(QStringLiteral("ActiveState")), QStringLiteral("inactive"));
        for (const EventEntry& e : in.entries())
            QVERIFY2(e.type != QLatin1String("Error"), qPrintable(e.text));
    }

    // The stop arrives while the file is held at its first write (the test
    // holds the database's write lock, so no line can be in): the unit
    // stays "deactivating" until the file's last line is in.
    void stopWaitsForTheFileBeingImported() {
        Installation in;
        ImportDb db(Engine::SQLite, in.dir.path());
        QVERIFY2(db.ok(), qPrintable(db.error()));
        in.writeKeyFor(db);
        QCOMPARE(in.install().status, 0);
        const int lines = 3000;
        in.drop(QStringLiteral("big.csv"), employeeLines(1, lines));

        const QString holder = QStringLiteral("e2e-write-lock");
        const auto removeHolder = qScopeGuard([&] { QSqlDatabase::removeDatabase(holder); });
        {
            QSqlDatabase lockDb = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), holder);
            lockDb.setDatabaseName(in.dir.file(QStringLiteral("import.db")));
            QVERIFY(lockDb.open());
            QSqlQuery lock(lockDb);
            QVERIFY2(lock.exec(QStringLiteral("begin immediate")),
                     qPrintable(lock.lastError().text()));

            systemctl({QStringLiteral("start"), QStringLiteral("Rostavel.service")});
            // The poll has taken the file once it is renamed out of the way.
            waitFor([&] {
                return !QFile::exists(in.folder + QStringLiteral("/big.csv")) || !serviceRuns();
            });
            QVERIFY(!QFile::exists(in.folder + QStringLiteral("/big.csv")));
            systemctl({QStringLiteral("stop"), QStringLiteral("--no-block"),
                       QStringLiteral("Rostavel.service")});
            waitFor([] {
                return unitProperty(QStringLiteral("ActiveState")) != QLatin1String("active");
            });
            QCOMPARE(unitProperty(QStringLiteral("ActiveState")), QStringLiteral("deactivating"));
            QCOMPARE(db.empCount(), 0);
            QVERIFY(lock.exec(QStringLiteral("commit")));
        }
        waitFor([] {
            return unitProperty(QStringLiteral("ActiveState")) != QLatin1String("deactivating");
        });
        QCOMPARE(unitProperty(QStringLiteral("ActiveState")), QStringLiteral("inactive"));
        QCOMPARE(unitProperty(QStringLiteral("Result")), QStringLiteral("success"));
        QCOMPARE(db.empCount(), lines);
    }

    // PostgreSQL (a server of the test's own) is down when the service
    // starts: the start fails and says why, the service manager tries it
    // again and again, each attempt with its one entry, and once the
    // server is up the service comes up by itself and imports. The unit's
    // 15 s between attempts is made 2 s here with a drop-in, as an operator
    // would change it (systemctl edit).
    void databaseDownFailsTheStartUntilItIsBack() {
        test::OwnPostgres server; // before the installation, whose unit carries its data source
        if (!server.ok()) {
            if (test::inCi())
                QFAIL(qPrintable(server.error()));
            QSKIP(qPrintable(server.error()));
        }
        {
            const ImportDb tables(server); // Emp and Dept, empty
            QVERIFY2(tables.ok(), qPrintable(tables.error()));
        }
        QVERIFY(server.killNow());

        Installation in;
        in.writeKeyFor(server);
        QCOMPARE(in.install().status, 0);
        in.addDropIn("RestartSec=2\n");
        in.drop(QStringLiteral("staff.csv"), employeeLines(1, 3));

        int started = -1;
        systemctl({QStringLiteral("start"), QStringLiteral("Rostavel.service")}, &started);
        QVERIFY(started != 0);
        QCOMPARE(unitProperty(QStringLiteral("StatusText")),
                 QStringLiteral("Stopped: the database could not be opened"));
        QCOMPARE(unitProperty(QStringLiteral("ExecMainStatus")), QStringLiteral("69"));
        QCOMPARE(unitProperty(QStringLiteral("ActiveState")), QStringLiteral("activating"));
        QCOMPARE(unitProperty(QStringLiteral("SubState")), QStringLiteral("auto-restart"));
        const QList<EventEntry> first = in.entries();
        QCOMPARE(first.size(), 1);
        QVERIFY2(first[0].text.contains(QLatin1String("Connection refused")),
                 qPrintable(first[0].text));

        // Two more attempts: each has its entry, none more (counted while
        // the manager waits to start the next one: the count is taken again
        // when the next attempt began while it was read).
        const auto waiting = [] {
            return unitProperty(QStringLiteral("SubState")) == QLatin1String("auto-restart");
        };
        int restarts = 0;
        int entries = 0;
        for (;;) {
            waitFor([&] {
                return unitProperty(QStringLiteral("NRestarts")).toInt() >= 2 && waiting();
            });
            restarts = unitProperty(QStringLiteral("NRestarts")).toInt();
            entries = int(in.entries().size());
            if (unitProperty(QStringLiteral("NRestarts")).toInt() == restarts && waiting())
                break;
        }
        QCOMPARE(entries, restarts + 1);

        QVERIFY(server.start());
        waitFor(
            [] { return unitProperty(QStringLiteral("ActiveState")) == QLatin1String("active"); });
        QCOMPARE(unitProperty(QStringLiteral("StatusText")), QStringLiteral("Running"));
        // Read through a connection of its own: the server went away under
        // any connection made before.
        const auto employees = [&server] {
            const QString name = QStringLiteral("e2e-own-server");
            int count = -1;
            {
                QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
                c.setDatabaseName(server.odbcString());
                if (c.open()) {
                    QSqlQuery q(c);
                    if (q.exec(QStringLiteral("select count(*) from Emp")) && q.next())
                        count = q.value(0).toInt();
                }
            }
            QSqlDatabase::removeDatabase(name);
            return count;
        };
        waitFor([&] { return employees() == 3 || !serviceRuns(); });
        QCOMPARE(employees(), 3);
        const QList<EventEntry> all = in.entries();
        for (qsizetype i = entries; i < all.size(); ++i)
            QVERIFY2(all[i].type != QLatin1String("Error"), qPrintable(all[i].text));
    }

    // A configuration mistake: the start fails with one entry naming the
    // cause and the fix, status 78 (EX_CONFIG) and a status text that says
    // why, and the unit is failed for good: no restart is due, since no
    // retry mends it.
    void configurationMistakeFailsTheStartForGood_data() {
        QTest::addColumn<QByteArray>("keyLines");
        QTest::addColumn<QString>("codePage");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("entry");
        QTest::newRow("no SERVER") << QByteArray("\"LOGIN\"=\"imp\"\r\n") << QString()
                                   << "Stopped: no database server is configured"
                                   << "has no SERVER value";
        QTest::newRow("key that does not parse") << QByteArray("\"SERVER\"=\"db01\r\n") << QString()
                                                 << "Stopped: the database key cannot be used"
                                                 << "cannot be used";
        QTest::newRow("no code page")
            << QByteArray("\"SERVER\"=\"db01\"\r\n") << QStringLiteral("UTF-16")
            << "Stopped: ROSTAVEL_CODEPAGE names no usable code page"
            << "ROSTAVEL_CODEPAGE";
    }
    void configurationMistakeFailsTheStartForGood() {
        QFETCH(QByteArray, keyLines);
        QFETCH(QString, codePage);
        QFETCH(QString, status);
        QFETCH(QString, entry);
        Installation in;
        in.writeKey(keyLines);
        if (!codePage.isEmpty())
            in.env.insert(QStringLiteral("ROSTAVEL_CODEPAGE"), codePage);
        QCOMPARE(in.install().status, 0);
        int started = -1;
        systemctl({QStringLiteral("start"), QStringLiteral("Rostavel.service")}, &started);
        QVERIFY(started != 0);
        QCOMPARE(unitProperty(QStringLiteral("ActiveState")), QStringLiteral("failed"));
        QCOMPARE(unitProperty(QStringLiteral("Result")), QStringLiteral("exit-code"));
        QCOMPARE(unitProperty(QStringLiteral("ExecMainStatus")), QStringLiteral("78"));
        QCOMPARE(unitProperty(QStringLiteral("NRestarts")), QStringLiteral("0"));
        QCOMPARE(unitProperty(QStringLiteral("StatusText")), status);
        const QList<EventEntry> entries = in.entries();
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries[0].type, QStringLiteral("Error"));
        QVERIFY2(entries[0].text.contains(entry), qPrintable(entries[0].text));
    }

    // An empty Path: the service runs, says so once in the log and for as
    // long as it runs in its status, and imports nothing.
    void emptyImportFolderIsReported() {
        Installation in;
        ImportDb db(Engine::SQLite, in.dir.path());
        QVERIFY2(db.ok(), qPrintable(db.error()));
        in.writeKeyFor(db);
        test::writeFile(in.ini, "[Tavrella]\nPath=\n");
        QCOMPARE(in.install().status, 0);
        // The start succeeds (the service runs on) once the tick has said so.
        int started = -1;
        systemctl({QStringLiteral("start"), QStringLiteral("Rostavel.service")}, &started);
        QCOMPARE(started, 0);
        const QList<EventEntry> entries = in.entries();
        QCOMPARE(entries.size(), 1);
        QVERIFY2(entries[0].text.startsWith(QLatin1String("No import folder is set")) &&
                     entries[0].text.contains(in.ini),
                 qPrintable(entries[0].text));
        QCOMPARE(unitProperty(QStringLiteral("StatusText")),
                 QStringLiteral("Running: no import folder is set; choose one and restart the "
                                "service"));
        QCOMPARE(unitProperty(QStringLiteral("ActiveState")), QStringLiteral("active"));
        systemctl({QStringLiteral("stop"), QStringLiteral("Rostavel.service")});
        // A clean stop: the service manager drops the text ("Stopped" was the last).
        QVERIFY(!unitProperty(QStringLiteral("StatusText")).startsWith(QLatin1String("Running")));
    }

    // Idle means no poll: the service's main thread, whose event loop runs
    // the polls, waits with no timer due (its poll(2) has no time-out, which
    // the poll timer would have set), so no poll can ever come; the file
    // waits in the folder, and nothing but the one entry is logged.
    void settingOfTheWrongTypeLeavesTheServiceIdle() {
        Installation in;
        in.writeKey(
            "\"SERVER\"=\"/nowhere.db\"\r\n\"LOGIN\"=dword:00000001\r\n\"WinAuth\"=\"0\"\r\n");
        in.drop(QStringLiteral("staff.csv"), employeeLines(1, 3));
        QCOMPARE(in.install().status, 0);
        // The service runs on, idle: the start succeeds once the tick is over.
        int started = -1;
        systemctl({QStringLiteral("start"), QStringLiteral("Rostavel.service")}, &started);
        QCOMPARE(started, 0);
        QCOMPARE(in.entries().size(), 1);
        // The main thread's system call as /proc shows it: "7 fds nfds
        // timeout ..." for poll(2), "271 fds nfds tmo_p ..." for ppoll(2).
        const QString syscall =
            QStringLiteral("/proc/%1/syscall").arg(unitProperty(QStringLiteral("MainPID")));
        QList<QByteArray> call;
        waitFor([&] {
            call = test::readFile(syscall).trimmed().split(' ');
            return call.value(0) == "7" || call.value(0) == "271" || !serviceRuns();
        });
        QVERIFY2((call.value(0) == "7" && call.value(3) == "0xffffffff") ||
                     (call.value(0) == "271" && call.value(3) == "0x0"),
                 test::readFile(syscall).constData());
        const auto untouched = [&] {
            return QDir(in.folder).entryList(QDir::Files) ==
                   QStringList{QStringLiteral("staff.csv")};
        };
        QVERIFY2(untouched(), qPrintable(QDir(in.folder).entryList().join(u' ')));
        const QList<EventEntry> entries = in.entries();
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries[0].text, QStringLiteral("Invalid data type for 'LOGIN'"));
        QCOMPARE(entries[0].source, QStringLiteral("RostavelService"));
        QCOMPARE(entries[0].type, QStringLiteral("Error"));
        QCOMPARE(unitProperty(QStringLiteral("ActiveState")), QStringLiteral("active"));
        QCOMPARE(unitProperty(QStringLiteral("StatusText")), QStringLiteral("Running"));
    }
};

QTEST_GUILESS_MAIN(TestE2eService)
#include "tst_e2e_service.moc"
