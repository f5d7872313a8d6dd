#include "platform/managerbus/ManagerBus.h"
#include "platform/servicectl/ServiceControlClient.h"
#include "platform/servicectl/UnitStateMapping.h"
#include "platform/servicectl/WaitForServiceState.h"
#include "platform/servicectl/WaitLoop.h"
#include "platform/servicehost/ServiceNotify.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <deque>
#include <optional>

using namespace rostavel::servicectl;
using Reason = ServiceControlError::Reason;

Q_DECLARE_METATYPE(ServiceStatus)
Q_DECLARE_METATYPE(CurrentState)
Q_DECLARE_METATYPE(std::optional<CurrentState>)
Q_DECLARE_METATYPE(Reason)

// How QCOMPARE shows states and thrown reasons (found by argument-dependent
// lookup).
namespace rostavel::servicestate {
char* toString(CurrentState state) {
    return qstrdup(qPrintable(stateName(state)));
}
char* toString(const std::optional<CurrentState>& state) {
    return state ? toString(*state) : qstrdup("no state");
}
} // namespace rostavel::servicestate

namespace rostavel::servicectl {
char* toString(const std::optional<Reason>& reason) {
    if (!reason)
        return qstrdup("nothing thrown");
    return qstrdup(("reason " + QByteArray::number(int(*reason))).constData());
}
} // namespace rostavel::servicectl

namespace {

// Units of these tests in the test user manager; never "Rostavel", which
// the end-to-end tests use.
const QString kReady = QStringLiteral("rostavel-sctest-ready");
const QString kPaused = QStringLiteral("rostavel-sctest-paused");
// Fails when told (SIGUSR1), so that it is pending until then.
const QString kFailing = QStringLiteral("rostavel-sctest-failing");
// Fails as kFailing, under a restart policy whose delay outlasts the test.
const QString kRestarting = QStringLiteral("rostavel-sctest-restarting");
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
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit)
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

ServiceStatus status(CurrentState state, std::uint32_t checkPoint, std::uint32_t waitHint) {
    return ServiceStatus{state, checkPoint, waitHint};
}

// The reason of the ServiceControlError that call throws; none when it
// throws nothing.
template <typename Call> std::optional<Reason> thrownReason(Call&& call) {
    try {
        call();
    } catch (const ServiceControlError& e) {
        return e.reason();
    }
    return std::nullopt;
}

// What a unit of the test service says while it waits for SIGUSR1.
const QString kListens = QStringLiteral("Waiting for SIGUSR1");
const QString kListensStopping = QStringLiteral("Stopping, waiting for SIGUSR1");

// A wait's limit that no test reaches: ctest's limit catches a unit that
// never settles.
constexpr std::chrono::milliseconds kNoWaitLimit = std::chrono::hours(24);

QString statusTextOf(const QString& name) {
    return rostavel::test::unitProperty(name + QStringLiteral(".service"),
                                        QStringLiteral("StatusText"));
}

// Sends the unit's main process SIGUSR1; systemctl's status.
int tell(const QString& name) {
    return systemctl({QStringLiteral("kill"), QStringLiteral("--kill-whom=main"),
                      QStringLiteral("-s"), QStringLiteral("SIGUSR1"), name});
}

// A wait whose pauses are recorded (and really taken, so that the unit
// moves on meanwhile), with no limit of its own unless given one. Given a
// unit (tellOnceItSays), it tells that unit (SIGUSR1) at its second pause
// or a later one, once the unit's status text says it listens: the unit
// then leaves its pending state only after the wait has seen it pending,
// however slow the machine.
struct RecordedWait {
    QList<std::uint32_t> sleeps;
    WaitOptions options;
    bool told = false;
    explicit RecordedWait(std::chrono::milliseconds limit = kNoWaitLimit) {
        options.waitLimit = limit;
        options.sleep = [this](std::uint32_t ms) {
            sleeps << ms;
            QThread::msleep(ms);
            if (!m_unit.isEmpty() && !told && sleeps.size() >= 2 &&
                statusTextOf(m_unit) == m_listening)
                told = tell(m_unit) == 0;
        };
    }
    void tellOnceItSays(const QString& unit, const QString& listening) {
        m_unit = unit;
        m_listening = listening;
    }

private:
    QString m_unit;
    QString m_listening;
};

// Stops a unit of these tests whatever it waits for (one that ends only
// when told would keep the stop waiting), and forgets its failure.
void stopForGood(const QString& unit) {
    systemctl({QStringLiteral("kill"), QStringLiteral("-s"), QStringLiteral("SIGKILL"), unit});
    systemctl({QStringLiteral("stop"), unit});
    systemctl({QStringLiteral("reset-failed"), unit});
}

// The service's state as a fresh client reads it; none when it cannot.
std::optional<CurrentState> stateOf(const QString& name) {
    try {
        return ServiceControlClient(name).query().state;
    } catch (const ServiceControlError&) {
        return std::nullopt;
    }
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
            writeUnit(dir, kFailing, QStringLiteral("--fail-on-usr1"),
                      QStringLiteral("TimeoutStartSec=infinity\n"));
            writeUnit(dir, kRestarting, QStringLiteral("--fail-on-usr1"),
                      QStringLiteral("TimeoutStartSec=infinity\nRestart=on-failure\n"
                                     "RestartSec=1d\n"));
            writeUnit(dir, kNeverReady, QStringLiteral("--never-ready"),
                      QStringLiteral("TimeoutStartSec=infinity\n"));
            writeUnit(dir, kSignalled, QStringLiteral("--ready-on-usr1 --stop-on-usr1"),
                      QStringLiteral("TimeoutStartSec=infinity\nTimeoutStopSec=infinity\n"));
            QFile::remove(dir + QLatin1Char('/') + kMissing + QStringLiteral(".service"));
            QCOMPARE(systemctl({QStringLiteral("daemon-reload")}), 0);
            m_unitsWritten = true;
        }
        for (const QString& unit :
             {kReady, kPaused, kFailing, kRestarting, kNeverReady, kSignalled})
            stopForGood(unit);
    }

private slots:
    void initTestCase() { rostavel::managerbus::useScopeName(QStringLiteral("user")); }

    void cleanupTestCase() {
        if (!m_unitsWritten)
            return;
        const QString dir =
            qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/systemd/user");
        for (const QString& unit :
             {kReady, kPaused, kFailing, kRestarting, kNeverReady, kSignalled}) {
            stopForGood(unit);
            QFile::remove(dir + QLatin1Char('/') + unit + QStringLiteral(".service"));
        }
        systemctl({QStringLiteral("daemon-reload")});
    }

    // --- how a unit's state reads -----------------------------------------

    void stateMapping_data() {
        using S = std::optional<CurrentState>;
        QTest::addColumn<QString>("active");
        QTest::addColumn<QString>("job");
        QTest::addColumn<QString>("statusText");
        QTest::addColumn<S>("expected");
        QTest::newRow("inactive") << "inactive"
                                  << ""
                                  << "" << S(CurrentState::Stopped);
        QTest::newRow("failed") << "failed"
                                << ""
                                << "" << S(CurrentState::Stopped);
        QTest::newRow("start queued, unit still inactive") << "inactive"
                                                           << "start"
                                                           << "" << S(CurrentState::StartPending);
        QTest::newRow("activating") << "activating"
                                    << "start"
                                    << "" << S(CurrentState::StartPending);
        QTest::newRow("active") << "active"
                                << ""
                                << "Importing" << S(CurrentState::Running);
        QTest::newRow("reloading") << "reloading"
                                   << "reload"
                                   << "" << S(CurrentState::Running);
        QTest::newRow("paused") << "active"
                                << ""
                                << "Paused" << S(CurrentState::Paused);
        QTest::newRow("paused with detail") << "active"
                                            << ""
                                            << "Paused by operator" << S(CurrentState::Paused);
        QTest::newRow("paused is case-sensitive") << "active"
                                                  << ""
                                                  << "paused" << S(CurrentState::Running);
        QTest::newRow("stop queued, unit still active") << "active"
                                                        << "stop"
                                                        << "Paused" << S(CurrentState::StopPending);
        QTest::newRow("deactivating, status text kept") << "deactivating"
                                                        << "stop"
                                                        << "Paused" << S(CurrentState::StopPending);
        QTest::newRow("restart job") << "active"
                                     << "restart"
                                     << "" << S(CurrentState::StartPending);
        QTest::newRow("unknown state") << "maintenance"
                                       << ""
                                       << "" << S();
    }
    void stateMapping() {
        QFETCH(QString, active);
        QFETCH(QString, job);
        QFETCH(QString, statusText);
        QFETCH(std::optional<CurrentState>, expected);
        QCOMPARE(serviceStateOf(UnitState{active, job, statusText}), expected);
    }

    // A start that failed under a restart policy waits in "auto-restart":
    // stopped, with a restart due that a stop still has to cancel, unless
    // a start job already waits for the restart.
    void restartDue_data() {
        QTest::addColumn<QString>("active");
        QTest::addColumn<QString>("sub");
        QTest::addColumn<QString>("job");
        QTest::addColumn<CurrentState>("expected");
        QTest::addColumn<bool>("due");
        QTest::newRow("failed start, restart due") << "activating"
                                                   << "auto-restart"
                                                   << "" << CurrentState::Stopped << true;
        QTest::newRow("a start waits for the restart")
            << "activating"
            << "auto-restart"
            << "start" << CurrentState::StartPending << false;
        QTest::newRow("the manager's restart job")
            << "activating"
            << "auto-restart"
            << "restart" << CurrentState::StartPending << false;
        QTest::newRow("starting") << "activating"
                                  << "start"
                                  << "" << CurrentState::StartPending << false;
        QTest::newRow("failed for good") << "failed"
                                         << "failed"
                                         << "" << CurrentState::Stopped << false;
    }
    void restartDue() {
        QFETCH(QString, active);
        QFETCH(QString, sub);
        QFETCH(QString, job);
        QFETCH(CurrentState, expected);
        QFETCH(bool, due);
        const UnitState unit{active, job, QString(), sub};
        QCOMPARE(serviceStateOf(unit), std::optional(expected));
        QCOMPARE(restartScheduled(unit), due);
    }

    // The host's own status text for each state, read back by the client
    // from a running unit: only the paused state reads as paused.
    void hostStatusTextReadsBack_data() {
        QTest::addColumn<QString>("detail");
        QTest::newRow("no detail") << QString();
        QTest::newRow("last file") << QStringLiteral("last file staff.csv 4 lines");
    }
    void hostStatusTextReadsBack() {
        QFETCH(QString, detail);
        rostavel::servicehost::setStatusDetail(detail);
        for (std::uint32_t n = 1; n <= 7; ++n) {
            const auto state = CurrentState(n);
            const QString text = rostavel::servicehost::statusText(state);
            QVERIFY2(text.startsWith(rostavel::servicestate::stateName(state)), qPrintable(text));
            const CurrentState expected =
                state == CurrentState::Paused ? CurrentState::Paused : CurrentState::Running;
            QCOMPARE(serviceStateOf(UnitState{QStringLiteral("active"), {}, text}), expected);
        }
        rostavel::servicehost::setStatusDetail({});
    }

    void unitName() {
        QCOMPARE(unitNameForService(QStringLiteral("Rostavel")),
                 QStringLiteral("Rostavel.service"));
        QCOMPARE(unitNameForService(QStringLiteral("Rostavel.service")),
                 QStringLiteral("Rostavel.service"));
    }

    // --- the polling loop, over a scripted series of status records ---------

    void waitLoop_data() {
        using Script = QList<ServiceStatus>; // answers of the queries; past the end: failure
        using S = CurrentState;
        QTest::addColumn<ServiceStatus>("first");
        QTest::addColumn<CurrentState>("target");
        QTest::addColumn<Script>("answers");
        QTest::addColumn<QList<std::uint32_t>>("expectedSleeps");
        QTest::addColumn<CurrentState>("expectedState");

        QTest::newRow("target at the first query: no sleep at all")
            << status(S::Running, 0, 0) << S::Running << Script{} << QList<std::uint32_t>{}
            << S::Running;
        QTest::newRow("wait hint slept exactly as reported, equal checkpoint waits on")
            << status(S::StartPending, 1, 3000) << S::Running
            << Script{status(S::StartPending, 1, 7), status(S::StartPending, 2, 0),
                      status(S::Running, 0, 0)}
            << QList<std::uint32_t>{3000, 7, 0} << S::Running;
        QTest::newRow("falling checkpoint ends the wait short of the target")
            << status(S::StopPending, 5, 10) << S::Stopped
            << Script{status(S::StopPending, 4, 10), status(S::Stopped, 0, 0)}
            << QList<std::uint32_t>{10} << S::StopPending;
        QTest::newRow("checkpoint compared unsigned: 0xFFFFFFFF to 0 falls")
            << status(S::StartPending, 0xFFFFFFFFu, 1) << S::Running
            << Script{status(S::StartPending, 0, 1), status(S::Running, 0, 0)}
            << QList<std::uint32_t>{1} << S::StartPending;
        QTest::newRow("falling checkpoint that reached the target succeeds")
            << status(S::StopPending, 3, 1) << S::Stopped << Script{status(S::Stopped, 0, 0)}
            << QList<std::uint32_t>{1} << S::Stopped;
        QTest::newRow("failed query keeps the last state")
            << status(S::StartPending, 1, 2) << S::Running << Script{} << QList<std::uint32_t>{2}
            << S::StartPending;
        QTest::newRow("start that fell back to stopped with checkpoint 0 and hint 0")
            << status(S::StartPending, 0, 0) << S::Running
            << Script{status(S::Stopped, 0, 0), status(S::Stopped, 0, 0)} << QList<std::uint32_t>{0}
            << S::Stopped;
        QTest::newRow("stop wait that finds the service running")
            << status(S::Running, 0, 0) << S::Stopped << Script{status(S::Running, 0, 0)}
            << QList<std::uint32_t>{} << S::Running;
    }
    void waitLoop() {
        QFETCH(ServiceStatus, first);
        QFETCH(CurrentState, target);
        QFETCH(QList<ServiceStatus>, answers);
        QFETCH(QList<std::uint32_t>, expectedSleeps);
        QFETCH(CurrentState, expectedState);

        std::deque<ServiceStatus> script(answers.begin(), answers.end());
        QList<std::uint32_t> sleeps;
        WaitOptions options;
        options.sleep = [&](std::uint32_t ms) { sleeps << ms; };
        ServiceStatus record = first;
        detail::waitForTarget(
            record, target,
            [&] {
                if (script.empty())
                    throw ServiceControlError(Reason::ManagerUnreachable, QStringLiteral("gone"));
                const ServiceStatus next = script.front();
                script.pop_front();
                return next;
            },
            options, detail::WaitClock::now() + std::chrono::hours(1));
        QCOMPARE(sleeps, expectedSleeps);
        QCOMPARE(record.state, expectedState);
    }

    // It gives up at the limit, not before (however long a pass took).
    void waitLoopEndsAtTheLimitWhenPendingForEver() {
        WaitOptions options;
        options.sleep = [](std::uint32_t ms) { QThread::msleep(ms); };
        ServiceStatus record = status(CurrentState::StartPending, 7, 10);
        const detail::WaitClock::time_point deadline =
            detail::WaitClock::now() + std::chrono::milliseconds(200);
        detail::waitForTarget(
            record, CurrentState::Running, [] { return status(CurrentState::StartPending, 7, 10); },
            options, deadline);
        QCOMPARE(record.state, CurrentState::StartPending);
        QVERIFY(detail::WaitClock::now() >= deadline);
    }

    // --- refusals that need no manager -------------------------------------

    void invalidScopeIsRefused() {
        rostavel::managerbus::useScopeName(QStringLiteral("session"));
        QCOMPARE(thrownReason([] { ServiceControlClient client(kReady); }),
                 std::optional(Reason::InvalidScope));
        QVERIFY(!StartNamedService(QString(), kReady));
        QVERIFY(!StopNamedService(QString(), kReady));
        rostavel::managerbus::useScopeName(QStringLiteral("user"));
    }

    // --- against the real user manager --------------------------------------

    // A stop of the stopped unit would answer true on the local manager:
    // another machine's answers false, and nothing is started there.
    void otherMachineIsNotServed() {
        REQUIRE_MANAGER();
        RecordedWait start, stop;
        QVERIFY(!StopNamedService(QStringLiteral("otherhost"), kReady, stop.options));
        QVERIFY(!StartNamedService(QStringLiteral("otherhost"), kReady, start.options));
        QCOMPARE(stateOf(kReady), std::optional(CurrentState::Stopped));
    }

    void clientRefusesNamesItCannotServe_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<Reason>("reason");
        QTest::newRow("no name") << QString() << Reason::InvalidName;
        QTest::newRow("not a unit name") << QStringLiteral("no/such") << Reason::InvalidName;
        QTest::newRow("no unit file") << kMissing << Reason::NotInstalled;
    }
    void clientRefusesNamesItCannotServe() {
        REQUIRE_MANAGER();
        QFETCH(QString, name);
        QFETCH(Reason, reason);
        QCOMPARE(thrownReason([&] { ServiceControlClient client(name); }), std::optional(reason));

        RecordedWait start, stop;
        QVERIFY(!StartNamedService(QString(), name, start.options));
        QVERIFY(!StopNamedService(QString(), name, stop.options));
        QVERIFY(start.sleeps.isEmpty() && stop.sleeps.isEmpty());
    }

    void startAndStopWaitForTheState() {
        REQUIRE_MANAGER();
        RecordedWait start;
        start.tellOnceItSays(kSignalled, kListens);
        QVERIFY(StartNamedService(QString(), kSignalled, start.options));
        // READY=1 comes only when the unit is told, at the wait's second
        // pause or later: the wait polled meanwhile, each time for the
        // client's wait hint.
        QVERIFY(start.told);
        for (std::uint32_t ms : start.sleeps)
            QCOMPARE(ms, kPendingWaitHintMs);
        const ServiceStatus running = ServiceControlClient(kSignalled).query();
        QCOMPARE(running.state, CurrentState::Running);
        QCOMPARE(running.checkPoint, 0u);
        QCOMPARE(running.waitHintMs, 0u);

        RecordedWait stop;
        stop.tellOnceItSays(kSignalled, kListensStopping); // it ends only when told
        QVERIFY(StopNamedService(QString(), kSignalled, stop.options));
        QVERIFY(stop.told);
        QCOMPARE(stateOf(kSignalled), std::optional(CurrentState::Stopped));
    }

    void startWhileRunningIsRefused() {
        REQUIRE_MANAGER();
        QCOMPARE(systemctl({QStringLiteral("start"), kReady}), 0);
        RecordedWait again;
        QVERIFY(!StartNamedService(QString(), kReady, again.options));
        QVERIFY(again.sleeps.isEmpty());

        ServiceControlClient client(kReady);
        QCOMPARE(thrownReason([&] { client.start(); }), std::optional(Reason::AlreadyRunning));
        QCOMPARE(client.query().state, CurrentState::Running);
    }

    void stopWhileStoppedReadsStopped() {
        REQUIRE_MANAGER();
        RecordedWait stop;
        QVERIFY(StopNamedService(QString(), kReady, stop.options));
        QVERIFY(stop.sleeps.isEmpty());

        ServiceControlClient client(kReady);
        QCOMPARE(thrownReason([&] { client.stop(); }), std::optional(Reason::NotRunning));
    }

    // The unit stays pending until it is told to go on, so the queries see
    // the pending states however long they take.
    void pendingStatesRaiseTheCheckpoint() {
        REQUIRE_MANAGER();
        ServiceControlClient client(kSignalled);
        QCOMPARE(client.unitName(), kSignalled + QStringLiteral(".service"));
        client.start();
        const ServiceStatus a = client.query();
        const ServiceStatus b = client.query();
        QCOMPARE(a.state, CurrentState::StartPending);
        QCOMPARE(b.state, CurrentState::StartPending);
        QCOMPARE(a.waitHintMs, kPendingWaitHintMs);
        QVERIFY(b.checkPoint > a.checkPoint && a.checkPoint > 0);

        // Told only once it listens (it says so in its status text).
        ROSTAVEL_TRY_COMPARE(statusTextOf(kSignalled), kListens);
        QCOMPARE(tell(kSignalled), 0);
        ServiceStatus running;
        ROSTAVEL_TRY_VERIFY((running = client.query()).state == CurrentState::Running);
        QCOMPARE(running.checkPoint, 0u);

        const ServiceStatus stopping = client.stop();
        QCOMPARE(stopping.state, CurrentState::StopPending);
        QVERIFY(stopping.checkPoint > 0);
        const ServiceStatus later = client.query();
        QCOMPARE(later.state, CurrentState::StopPending);
        QVERIFY(later.checkPoint > stopping.checkPoint);

        ROSTAVEL_TRY_COMPARE(statusTextOf(kSignalled), kListensStopping);
        QCOMPARE(tell(kSignalled), 0);
        ROSTAVEL_TRY_COMPARE(client.query().state, CurrentState::Stopped);
    }

    void pausedStatusTextReadsPaused() {
        REQUIRE_MANAGER();
        QCOMPARE(systemctl({QStringLiteral("start"), kPaused}), 0);
        QCOMPARE(stateOf(kPaused), std::optional(CurrentState::Paused));
        RecordedWait start, stop;
        QVERIFY(!StartNamedService(QString(), kPaused, start.options));
        QVERIFY(StopNamedService(QString(), kPaused, stop.options));
    }

    void startThatFailsEndsTheWait() {
        REQUIRE_MANAGER();
        RecordedWait start;
        start.tellOnceItSays(kFailing, kListens);
        QVERIFY(!StartNamedService(QString(), kFailing, start.options));
        QVERIFY(start.told); // it was pending until then
        QCOMPARE(stateOf(kFailing), std::optional(CurrentState::Stopped));
    }

    // Under a restart policy a failed start leaves the unit "activating
    // (auto-restart)": the wait sees the failure at once, not a start still
    // pending until the restart (a day later here), and a stop cancels the
    // restart.
    void startThatFailsUnderARestartPolicyEndsTheWait() {
        REQUIRE_MANAGER();
        const QString unit = kRestarting + QStringLiteral(".service");
        RecordedWait start;
        start.tellOnceItSays(kRestarting, kListens);
        QVERIFY(!StartNamedService(QString(), kRestarting, start.options));
        QVERIFY(start.told); // pending until then
        QCOMPARE(rostavel::test::unitProperty(unit, QStringLiteral("SubState")),
                 QStringLiteral("auto-restart"));
        QCOMPARE(rostavel::test::unitProperty(unit, QStringLiteral("NRestarts")),
                 QStringLiteral("0"));
        QCOMPARE(stateOf(kRestarting), std::optional(CurrentState::Stopped));

        RecordedWait stop;
        QVERIFY(StopNamedService(QString(), kRestarting, stop.options));
        const QString after = rostavel::test::unitProperty(unit, QStringLiteral("ActiveState"));
        QVERIFY2(after == u"inactive" || after == u"failed", qPrintable(after));
        // Stopped for good now: a second stop is refused as for any stopped service.
        ServiceControlClient client(kRestarting);
        QCOMPARE(thrownReason([&] { client.stop(); }), std::optional(Reason::NotRunning));
    }

    void startPendingForEverEndsAtTheLimit() {
        REQUIRE_MANAGER();
        RecordedWait start(std::chrono::milliseconds(1500));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!StartNamedService(QString(), kNeverReady, start.options));
        // Not before the limit, which counts from after this clock's start.
        QVERIFY2(clock.elapsed() >= 1500, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(stateOf(kNeverReady), std::optional(CurrentState::StartPending));
        RecordedWait stop;
        QVERIFY(StopNamedService(QString(), kNeverReady, stop.options));
    }
};

QTEST_GUILESS_MAIN(TestServiceCtl)
#include "tst_servicectl.moc"
