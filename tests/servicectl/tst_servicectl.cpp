#include "platform/servicectl/ServiceControlManager.h"
#include "platform/servicectl/UnitStateMapping.h"
#include "platform/servicectl/WaitForServiceState.h"
#include "platform/servicectl/WaitLoop.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <deque>
#include <optional>

using namespace rostavel::servicectl;

Q_DECLARE_METATYPE(SERVICE_STATUS)

namespace {

// Units of these tests in the test user manager; never "Rostavel", which
// the end-to-end tests use.
const QString kReady = QStringLiteral("rostavel-sctest-ready");
const QString kPaused = QStringLiteral("rostavel-sctest-paused");
const QString kFailing = QStringLiteral("rostavel-sctest-failing");
const QString kNeverReady = QStringLiteral("rostavel-sctest-neverready");
const QString kMissing = QStringLiteral("rostavel-sctest-missing");
// Starts and stops only when told (SIGUSR1), so it stays pending meanwhile.
const QString kSignalled = QStringLiteral("rostavel-sctest-signalled");

// systemctl --user, quietly (reset-failed of an unloaded unit complains).
int systemctl(const QStringList& args) {
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(QStringLiteral("systemctl"), QStringList{QStringLiteral("--user")} + args);
    if (!p.waitForFinished(30'000) || p.exitStatus() != QProcess::NormalExit)
        return -1;
    return p.exitCode();
}

void writeUnit(const QString& dir, const QString& name, const QString& serviceArgs,
               const QString& extra = {}) {
    QFile f(dir + QLatin1Char('/') + name + QStringLiteral(".service"));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QStringLiteral("[Service]\nType=notify\nExecStart=%1 %2\n%3")
                .arg(QStringLiteral(SERVICECTL_TEST_SERVICE), serviceArgs, extra)
                .toUtf8());
}

SERVICE_STATUS status(DWORD state, DWORD checkPoint, DWORD waitHint) {
    SERVICE_STATUS s;
    s.dwCurrentState = state;
    s.dwCheckPoint = checkPoint;
    s.dwWaitHint = waitHint;
    return s;
}

// A wait whose pauses are recorded (and really taken, so that the unit
// moves on meanwhile).
struct RecordedWait {
    QList<DWORD> sleeps;
    WaitOptions options;
    explicit RecordedWait(std::chrono::milliseconds limit = kWaitLimit) {
        options.waitLimit = limit;
        options.sleep = [this](DWORD ms) {
            sleeps << ms;
            QThread::msleep(ms);
        };
    }
};

// An open manager and service handle for direct calls, closed at the end.
struct OpenService {
    SC_HANDLE manager = nullptr;
    SC_HANDLE service = nullptr;
    OpenService(const QString& name, DWORD access) {
        manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
        if (manager != nullptr)
            service = OpenServiceA(manager, name.toLatin1().constData(), access);
    }
    ~OpenService() {
        if (service != nullptr)
            CloseServiceHandle(service);
        if (manager != nullptr)
            CloseServiceHandle(manager);
    }
};

SERVICE_STATUS query(const QString& name) {
    OpenService s(name, SERVICE_QUERY_STATUS);
    SERVICE_STATUS st;
    if (s.service == nullptr || !QueryServiceStatus(s.service, &st))
        st.dwCurrentState = 0;
    return st;
}

} // namespace

// Skips or fails without the test user manager, then prepares the units.
#define REQUIRE_MANAGER()                                                                          \
    ROSTAVEL_REQUIRE_SYSTEMD();                                                                    \
    prepareUnits();                                                                                \
    if (QTest::currentTestFailed())                                                                \
    return

class TestServiceCtl : public QObject {
    Q_OBJECT

    bool m_unitsWritten = false;

    // Writes the test units once and makes sure they are stopped before
    // each test.
    void prepareUnits() {
        if (!m_unitsWritten) {
            const QString dir =
                qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/systemd/user");
            QVERIFY(QDir().mkpath(dir));
            writeUnit(dir, kReady, QStringLiteral("--ready-after-ms 600 --stop-delay-ms 600"));
            writeUnit(dir, kPaused, QStringLiteral("--status Paused"));
            writeUnit(dir, kFailing, QStringLiteral("--fail-after-ms 500"));
            writeUnit(dir, kNeverReady, QStringLiteral("--never-ready"),
                      QStringLiteral("TimeoutStartSec=infinity\n"));
            writeUnit(dir, kSignalled, QStringLiteral("--ready-on-usr1 --stop-on-usr1"),
                      QStringLiteral("TimeoutStartSec=infinity\nTimeoutStopSec=5\n"));
            QFile::remove(dir + QLatin1Char('/') + kMissing + QStringLiteral(".service"));
            QCOMPARE(systemctl({QStringLiteral("daemon-reload")}), 0);
            m_unitsWritten = true;
        }
        for (const QString& unit : {kReady, kPaused, kFailing, kNeverReady, kSignalled}) {
            systemctl({QStringLiteral("stop"), unit});
            systemctl({QStringLiteral("reset-failed"), unit});
        }
    }

private slots:
    void initTestCase() { qputenv("ROSTAVEL_SERVICE_SCOPE", "user"); }

    void cleanupTestCase() {
        if (!m_unitsWritten)
            return;
        const QString dir =
            qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/systemd/user");
        for (const QString& unit : {kReady, kPaused, kFailing, kNeverReady, kSignalled}) {
            systemctl({QStringLiteral("stop"), unit});
            QFile::remove(dir + QLatin1Char('/') + unit + QStringLiteral(".service"));
        }
        systemctl({QStringLiteral("daemon-reload")});
    }

    // --- how a unit's state reads -----------------------------------------

    void stateMapping_data() {
        QTest::addColumn<QString>("active");
        QTest::addColumn<QString>("job");
        QTest::addColumn<QString>("statusText");
        QTest::addColumn<uint>("expected");
        QTest::newRow("inactive") << "inactive"
                                  << ""
                                  << "" << uint(SERVICE_STOPPED);
        QTest::newRow("failed") << "failed"
                                << ""
                                << "" << uint(SERVICE_STOPPED);
        QTest::newRow("start queued, unit still inactive") << "inactive"
                                                           << "start"
                                                           << "" << uint(SERVICE_START_PENDING);
        QTest::newRow("activating") << "activating"
                                    << "start"
                                    << "" << uint(SERVICE_START_PENDING);
        QTest::newRow("active") << "active"
                                << ""
                                << "Importing" << uint(SERVICE_RUNNING);
        QTest::newRow("reloading") << "reloading"
                                   << "reload"
                                   << "" << uint(SERVICE_RUNNING);
        QTest::newRow("paused") << "active"
                                << ""
                                << "Paused" << uint(SERVICE_PAUSED);
        QTest::newRow("paused with detail") << "active"
                                            << ""
                                            << "Paused by operator" << uint(SERVICE_PAUSED);
        QTest::newRow("paused is case-sensitive") << "active"
                                                  << ""
                                                  << "paused" << uint(SERVICE_RUNNING);
        QTest::newRow("stop queued, unit still active") << "active"
                                                        << "stop"
                                                        << "Paused" << uint(SERVICE_STOP_PENDING);
        QTest::newRow("deactivating, status text kept") << "deactivating"
                                                        << "stop"
                                                        << "Paused" << uint(SERVICE_STOP_PENDING);
        QTest::newRow("restart job") << "active"
                                     << "restart"
                                     << "" << uint(SERVICE_START_PENDING);
        QTest::newRow("unknown state") << "maintenance"
                                       << ""
                                       << "" << 0u;
    }
    void stateMapping() {
        QFETCH(QString, active);
        QFETCH(QString, job);
        QFETCH(QString, statusText);
        QFETCH(uint, expected);
        QCOMPARE(serviceStateOf(UnitState{active, job, statusText}), DWORD(expected));
    }

    void unitName() {
        QCOMPARE(unitNameForService(QStringLiteral("Rostavel")),
                 QStringLiteral("Rostavel.service"));
        QCOMPARE(unitNameForService(QStringLiteral("Rostavel.service")),
                 QStringLiteral("Rostavel.service"));
    }

    // --- the polling loop, over a scripted series of status records ---------

    void waitLoop_data() {
        using Script = QList<SERVICE_STATUS>; // answers of the queries; past the end: failure
        QTest::addColumn<SERVICE_STATUS>("first");
        QTest::addColumn<uint>("target");
        QTest::addColumn<Script>("answers");
        QTest::addColumn<QList<DWORD>>("expectedSleeps");
        QTest::addColumn<uint>("expectedState");

        QTest::newRow("target at the first query: no sleep at all")
            << status(SERVICE_RUNNING, 0, 0) << uint(SERVICE_RUNNING) << Script{} << QList<DWORD>{}
            << uint(SERVICE_RUNNING);
        QTest::newRow("wait hint slept exactly as reported, equal checkpoint waits on")
            << status(SERVICE_START_PENDING, 1, 3000) << uint(SERVICE_RUNNING)
            << Script{status(SERVICE_START_PENDING, 1, 7), status(SERVICE_START_PENDING, 2, 0),
                      status(SERVICE_RUNNING, 0, 0)}
            << QList<DWORD>{3000, 7, 0} << uint(SERVICE_RUNNING);
        QTest::newRow("falling checkpoint ends the wait short of the target")
            << status(SERVICE_STOP_PENDING, 5, 10) << uint(SERVICE_STOPPED)
            << Script{status(SERVICE_STOP_PENDING, 4, 10), status(SERVICE_STOPPED, 0, 0)}
            << QList<DWORD>{10} << uint(SERVICE_STOP_PENDING);
        QTest::newRow("checkpoint compared unsigned: 0xFFFFFFFF to 0 falls")
            << status(SERVICE_START_PENDING, 0xFFFFFFFFu, 1) << uint(SERVICE_RUNNING)
            << Script{status(SERVICE_START_PENDING, 0, 1), status(SERVICE_RUNNING, 0, 0)}
            << QList<DWORD>{1} << uint(SERVICE_START_PENDING);
        QTest::newRow("falling checkpoint that reached the target succeeds")
            << status(SERVICE_STOP_PENDING, 3, 1) << uint(SERVICE_STOPPED)
            << Script{status(SERVICE_STOPPED, 0, 0)} << QList<DWORD>{1} << uint(SERVICE_STOPPED);
        QTest::newRow("failed query keeps the last state")
            << status(SERVICE_START_PENDING, 1, 2) << uint(SERVICE_RUNNING) << Script{}
            << QList<DWORD>{2} << uint(SERVICE_START_PENDING);
        QTest::newRow("start that fell back to stopped with checkpoint 0 and hint 0")
            << status(SERVICE_START_PENDING, 0, 0) << uint(SERVICE_RUNNING)
            << Script{status(SERVICE_STOPPED, 0, 0), status(SERVICE_STOPPED, 0, 0)}
            << QList<DWORD>{0} << uint(SERVICE_STOPPED);
        QTest::newRow("stop wait that finds the service running")
            << status(SERVICE_RUNNING, 0, 0) << uint(SERVICE_STOPPED)
            << Script{status(SERVICE_RUNNING, 0, 0)} << QList<DWORD>{} << uint(SERVICE_RUNNING);
    }
    void waitLoop() {
        QFETCH(SERVICE_STATUS, first);
        QFETCH(uint, target);
        QFETCH(QList<SERVICE_STATUS>, answers);
        QFETCH(QList<DWORD>, expectedSleeps);
        QFETCH(uint, expectedState);

        std::deque<SERVICE_STATUS> script(answers.begin(), answers.end());
        QList<DWORD> sleeps;
        WaitOptions options;
        options.sleep = [&](DWORD ms) { sleeps << ms; };
        SERVICE_STATUS record = first;
        detail::waitForTarget(
            record, target,
            [&](SERVICE_STATUS* s) {
                if (script.empty())
                    return false;
                *s = script.front();
                script.pop_front();
                return true;
            },
            options, detail::WaitClock::now() + std::chrono::hours(1));
        QCOMPARE(sleeps, expectedSleeps);
        QCOMPARE(record.dwCurrentState, DWORD(expectedState));
    }

    void waitLoopEndsAtTheLimitWhenPendingForEver() {
        WaitOptions options;
        int sleeps = 0;
        options.sleep = [&](DWORD ms) {
            ++sleeps;
            QThread::msleep(ms);
        };
        SERVICE_STATUS record = status(SERVICE_START_PENDING, 7, 10);
        detail::waitForTarget(
            record, SERVICE_RUNNING,
            [](SERVICE_STATUS* s) { return *s = status(SERVICE_START_PENDING, 7, 10), true; },
            options, detail::WaitClock::now() + std::chrono::milliseconds(200));
        QCOMPARE(record.dwCurrentState, SERVICE_START_PENDING);
        QVERIFY(sleeps > 0);
    }

    // --- refusals that need no manager -------------------------------------

    void openRefusals() {
        QCOMPARE(OpenSCManagerA("otherhost", nullptr, SC_MANAGER_CONNECT), nullptr);
        QCOMPARE(GetLastError(), ERROR_INVALID_NAME);
        QCOMPARE(OpenSCManagerA(nullptr, "ServicesFailed", SC_MANAGER_CONNECT), nullptr);
        QCOMPARE(GetLastError(), ERROR_INVALID_NAME);

        qputenv("ROSTAVEL_SERVICE_SCOPE", "session");
        QCOMPARE(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT), nullptr);
        QCOMPARE(GetLastError(), ERROR_INVALID_PARAMETER);
        QVERIFY(!StartNamedService(QString(), QStringLiteral("anything")));
        qputenv("ROSTAVEL_SERVICE_SCOPE", "user");

        QVERIFY(!CloseServiceHandle(nullptr));
        QCOMPARE(GetLastError(), ERROR_INVALID_HANDLE);
    }

    // --- against the real user manager --------------------------------------

    void missingUnitOpensNothing() {
        REQUIRE_MANAGER();
        OpenService s(kMissing, SERVICE_START | SERVICE_QUERY_STATUS);
        QVERIFY(s.manager != nullptr);
        QCOMPARE(s.service, nullptr);
        QCOMPARE(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);

        RecordedWait start, stop;
        QVERIFY(!StartNamedService(QString(), kMissing, start.options));
        QVERIFY(!StopNamedService(QString(), kMissing, stop.options));
        QVERIFY(start.sleeps.isEmpty() && stop.sleeps.isEmpty());
    }

    void startAndStopWaitForTheState() {
        REQUIRE_MANAGER();
        RecordedWait start;
        QVERIFY(StartNamedService(QString(), kReady, start.options));
        // READY=1 comes 600 ms after the start: the wait polled meanwhile,
        // each time for the client's wait hint.
        QVERIFY(start.sleeps.size() >= 2);
        for (DWORD ms : start.sleeps)
            QCOMPARE(ms, kPendingWaitHintMs);
        const SERVICE_STATUS running = query(kReady);
        QCOMPARE(running.dwCurrentState, SERVICE_RUNNING);
        QCOMPARE(running.dwCheckPoint, 0u);
        QCOMPARE(running.dwWaitHint, 0u);

        RecordedWait stop;
        QVERIFY(StopNamedService(QString(), kReady, stop.options));
        QVERIFY(stop.sleeps.size() >= 2); // 600 ms between SIGTERM and the exit
        QCOMPARE(query(kReady).dwCurrentState, SERVICE_STOPPED);
    }

    void startWhileRunningIsRefused() {
        REQUIRE_MANAGER();
        QCOMPARE(systemctl({QStringLiteral("start"), kReady}), 0);
        RecordedWait again;
        QVERIFY(!StartNamedService(QString(), kReady, again.options));
        QVERIFY(again.sleeps.isEmpty());

        OpenService s(kReady, SERVICE_START);
        QVERIFY(s.service != nullptr);
        QVERIFY(!StartServiceA(s.service, 0, nullptr));
        QCOMPARE(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);
    }

    void stopWhileStoppedReadsStopped() {
        REQUIRE_MANAGER();
        RecordedWait stop;
        QVERIFY(StopNamedService(QString(), kReady, stop.options));
        QVERIFY(stop.sleeps.isEmpty());

        OpenService s(kReady, SERVICE_STOP);
        QVERIFY(s.service != nullptr);
        SERVICE_STATUS record; // state 0
        QVERIFY(!ControlService(s.service, SERVICE_CONTROL_STOP, &record));
        QCOMPARE(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
        QCOMPARE(record.dwCurrentState, SERVICE_STOPPED);
    }

    void handleRightsAreChecked() {
        REQUIRE_MANAGER();
        OpenService s(kReady, SERVICE_QUERY_STATUS);
        QVERIFY(s.service != nullptr);
        QVERIFY(!StartServiceA(s.service, 0, nullptr));
        QCOMPARE(GetLastError(), ERROR_ACCESS_DENIED);
        QCOMPARE(query(kReady).dwCurrentState, SERVICE_STOPPED); // nothing was started
    }

    // The unit stays pending until it is told to go on, so the queries see
    // the pending states however long they take.
    void pendingStatesRaiseTheCheckpoint() {
        REQUIRE_MANAGER();
        auto tell = [] {
            return systemctl({QStringLiteral("kill"), QStringLiteral("--kill-whom=main"),
                              QStringLiteral("-s"), QStringLiteral("SIGUSR1"), kSignalled});
        };
        OpenService s(kSignalled, SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS);
        QVERIFY(s.service != nullptr);
        QVERIFY(StartServiceA(s.service, 0, nullptr));
        SERVICE_STATUS a, b;
        QVERIFY(QueryServiceStatus(s.service, &a));
        QVERIFY(QueryServiceStatus(s.service, &b));
        QCOMPARE(a.dwCurrentState, SERVICE_START_PENDING);
        QCOMPARE(b.dwCurrentState, SERVICE_START_PENDING);
        QCOMPARE(a.dwWaitHint, kPendingWaitHintMs);
        QVERIFY(b.dwCheckPoint > a.dwCheckPoint && a.dwCheckPoint > 0);

        // Told only once it listens (it says so in its status text).
        QTRY_COMPARE_WITH_TIMEOUT(
            rostavel::test::unitProperty(kSignalled + QStringLiteral(".service"),
                                         QStringLiteral("StatusText")),
            QStringLiteral("Waiting for SIGUSR1"), 10000);
        QCOMPARE(tell(), 0);
        SERVICE_STATUS running;
        QTRY_VERIFY_WITH_TIMEOUT(QueryServiceStatus(s.service, &running) &&
                                     running.dwCurrentState == SERVICE_RUNNING,
                                 10000);
        QCOMPARE(running.dwCheckPoint, 0u);

        SERVICE_STATUS stopping, later;
        QVERIFY(ControlService(s.service, SERVICE_CONTROL_STOP, &stopping));
        QCOMPARE(stopping.dwCurrentState, SERVICE_STOP_PENDING);
        QVERIFY(stopping.dwCheckPoint > 0);
        QVERIFY(QueryServiceStatus(s.service, &later));
        QCOMPARE(later.dwCurrentState, SERVICE_STOP_PENDING);
        QVERIFY(later.dwCheckPoint > stopping.dwCheckPoint);

        QCOMPARE(tell(), 0);
        SERVICE_STATUS stopped;
        QTRY_VERIFY_WITH_TIMEOUT(QueryServiceStatus(s.service, &stopped) &&
                                     stopped.dwCurrentState == SERVICE_STOPPED,
                                 10000);
    }

    void pausedStatusTextReadsPaused() {
        REQUIRE_MANAGER();
        QCOMPARE(systemctl({QStringLiteral("start"), kPaused}), 0);
        QCOMPARE(query(kPaused).dwCurrentState, SERVICE_PAUSED);
        RecordedWait start, stop;
        QVERIFY(!StartNamedService(QString(), kPaused, start.options));
        QVERIFY(StopNamedService(QString(), kPaused, stop.options));
    }

    void startThatFailsEndsTheWait() {
        REQUIRE_MANAGER();
        RecordedWait start;
        QVERIFY(!StartNamedService(QString(), kFailing, start.options));
        QVERIFY(!start.sleeps.isEmpty()); // it was pending for 500 ms first
        QCOMPARE(query(kFailing).dwCurrentState, SERVICE_STOPPED);
    }

    void startPendingForEverEndsAtTheLimit() {
        REQUIRE_MANAGER();
        RecordedWait start(std::chrono::milliseconds(1500));
        QVERIFY(!StartNamedService(QString(), kNeverReady, start.options));
        QVERIFY(!start.sleeps.isEmpty());
        QCOMPARE(query(kNeverReady).dwCurrentState, SERVICE_START_PENDING);
        RecordedWait stop;
        QVERIFY(StopNamedService(QString(), kNeverReady, stop.options));
    }
};

QTEST_GUILESS_MAIN(TestServiceCtl)
#include "tst_servicectl.moc"
