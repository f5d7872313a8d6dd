// The service framework under a real notify socket: state reports, controls
// by signal and by the control handler, their order, failures.
#include "platform/error/Exception.h"
#include "platform/eventlog/EventLog.h"
#include "platform/servicehost/ServiceNotify.h"
#include "platform/servicehost/TService.h"
#include "tests/service/NotifySocket.h"
#include "tests/support/EventLogFile.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QCoreApplication>
#include <QTest>
#include <csignal>
#include <unistd.h>

using namespace rostavel;
using namespace rostavel::servicehost;
using rostavel::test::EventEntry;
using rostavel::test::readEventLog;

namespace {

TService* g_service = nullptr;
void forward(std::uint32_t code) {
    if (g_service)
        g_service->Controller(code);
}

// The module side that the service program uses: wait for requests until
// told to terminate.
void executeUntilTerminated(TService* sender) {
    while (!sender->Terminated())
        sender->ProcessRequests(true);
}

struct Harness {
    test::TempDir dir;
    NotifySocket notify{dir.path()};
    TService service{QStringLiteral("Rostavel"), QStringLiteral("Rostavel")};
    QString log = dir.file(QStringLiteral("events.log"));
    test::EventLogToFile events{log};

    Harness() {
        service.OnExecute = executeUntilTerminated;
        service.GetServiceController = [] { return &forward; };
        g_service = &service;
    }
    ~Harness() { g_service = nullptr; }
    // The STATUS= values of the messages up to the one holding `last`.
    QStringList statusesUntil(const QByteArray& last) {
        QStringList out;
        for (const QByteArray& m : notify.until(last))
            for (const QByteArray& field : m.split('\n'))
                if (field.startsWith("STATUS="))
                    out << QString::fromUtf8(field.mid(7));
        return out;
    }
};

} // namespace

class TestServiceHost : public QObject {
    Q_OBJECT
private slots:
    void startThenStopBySignal() {
        Harness h;
        h.service.Run(RunMode::Managed);
        const QList<QByteArray> start = h.notify.until("READY=1");
        QCOMPARE(start.size(), 2);
        QVERIFY(start[0].contains("STATUS=Start pending"));
        QVERIFY(start[0].contains("EXTEND_TIMEOUT_USEC=5000000"));
        QVERIFY(!start[0].contains("READY=1")); // not ready before the service thread runs
        QVERIFY(start[1].contains("STATUS=Running"));

        ::kill(::getpid(), SIGTERM);
        const QByteArray stopping = h.notify.next();
        QVERIFY(stopping.contains("STOPPING=1"));
        QVERIFY(stopping.contains("STATUS=Stop pending"));
        // Until the main thread is done, the stop time-out keeps being
        // extended, and the state stays "Stop pending".
        const QByteArray extension = h.notify.next();
        QCOMPARE(extension, QByteArray("EXTEND_TIMEOUT_USEC=5000000"));
        h.service.Wait();
        QCOMPARE(h.notify.until("STATUS=Stopped").size(), 1);
        QVERIFY(readEventLog(h.log).isEmpty());
    }

    // A module that reports its own start: start-pending until it does, so
    // that the manager's start waits for it. Meanwhile "report the state
    // again" says so, without READY=1, and a pause is not accepted (a
    // paused report would stand in for the start the manager waits for).
    void readyOnlyOnceTheModuleHasStarted() {
        Harness h;
        h.service.ReadyWhenStarted = true;
        h.service.Run(RunMode::Managed);
        QVERIFY(!h.notify.until("STATUS=Start pending").isEmpty());
        forward(ControlPause);
        forward(ControlInterrogate);
        const QList<QByteArray> again = h.notify.until("STATUS=");
        QCOMPARE(again.size(), 1);
        QVERIFY2(again[0].contains("STATUS=Start pending\n") && !again[0].contains("READY=1"),
                 again[0].constData());
        QCOMPARE(h.service.Status(), CurrentState::StartPending);

        h.service.ReportStarted();
        const QByteArray ready = h.notify.next();
        QVERIFY2(ready.contains("READY=1") && ready.contains("STATUS=Running\n"),
                 ready.constData());
        h.service.ReportStarted(); // once only
        forward(ControlPause);     // accepted now
        QCOMPARE(h.statusesUntil("STATUS=Paused"), (QStringList{"Pause pending", "Paused"}));
        forward(ControlStop);
        h.service.Wait();
        QCOMPARE(h.statusesUntil("STATUS=Stopped"), (QStringList{"Stop pending", "Stopped"}));
        QVERIFY(readEventLog(h.log).isEmpty());
    }

    // A stop before the module has started (its start-up still to come, or
    // still running): the service stops, and a start-up that ends after it
    // reports nothing, so the manager never sees READY=1 after STOPPING=1.
    void stopBeforeTheModuleHasStarted() {
        Harness h;
        h.service.ReadyWhenStarted = true;
        h.service.Run(RunMode::Managed);
        QVERIFY(!h.notify.until("STATUS=Start pending").isEmpty());
        ::kill(::getpid(), SIGTERM);
        const QByteArray stopping = h.notify.next();
        QVERIFY2(stopping.contains("STOPPING=1") && stopping.contains("STATUS=Stop pending"),
                 stopping.constData());
        h.service.ReportStarted();
        QCOMPARE(h.service.Status(), CurrentState::StopPending);
        h.service.Wait();
        const QList<QByteArray> rest = h.notify.until("STATUS=Stopped");
        QVERIFY(!rest.isEmpty());
        for (const QByteArray& m : rest)
            QVERIFY2(!m.contains("READY=1") && !m.contains("STATUS=Running"), m.constData());
    }

    void signalsMapToControls_data() {
        QTest::addColumn<int>("signo");
        QTest::addColumn<QString>("status");
        QTest::newRow("SIGUSR1 pauses") << int(SIGUSR1) << "Paused";
        QTest::newRow("SIGHUP interrogates") << int(SIGHUP) << "Running";
    }
    void signalsMapToControls() {
        QFETCH(int, signo);
        QFETCH(QString, status);
        Harness h;
        h.service.Run(RunMode::Managed);
        QVERIFY(!h.notify.until("READY=1").isEmpty());
        ::kill(::getpid(), signo);
        const QStringList seen = h.statusesUntil("STATUS=" + status.toUtf8());
        QVERIFY2(!seen.isEmpty(), qPrintable(status));
        if (signo == SIGUSR1) {
            QCOMPARE(seen, (QStringList{"Pause pending", "Paused"}));
            ::kill(::getpid(), SIGUSR2);
            QCOMPARE(h.statusesUntil("STATUS=Running"),
                     (QStringList{"Continue pending", "Running"}));
        }
        ::kill(::getpid(), SIGTERM);
        h.service.Wait(); // the stop ends once the main thread is done
        QVERIFY(!h.notify.until("STATUS=Stopped").isEmpty());
    }

    void requestsInArrivalOrder() {
        Harness h;
        h.service.Run(RunMode::Managed);
        QVERIFY(!h.notify.until("READY=1").isEmpty());
        for (std::uint32_t code : std::initializer_list<std::uint32_t>{
                 ControlPause, ControlContinue, ControlInterrogate, ControlPause,
                 std::uint32_t(200), ControlContinue, ControlStop})
            forward(code);
        h.service.Wait(); // the stop ends once the main thread is done
        QCOMPARE(h.statusesUntil("STATUS=Stopped"),
                 (QStringList{"Pause pending", "Paused", "Continue pending", "Running", "Running",
                              "Pause pending", "Paused", "Continue pending", "Running",
                              "Stop pending", "Stopped"}));
    }

    void statusDetailFollowsTheState() {
        Harness h;
        h.service.Run(RunMode::Managed);
        QVERIFY(!h.notify.until("READY=1").isEmpty());
        setStatusDetail(QStringLiteral("last file staff.csv\n4 lines"));
        QCOMPARE(h.notify.next(), QByteArray("STATUS=Running: last file staff.csv 4 lines"));
        forward(ControlPause);
        QVERIFY(!h.notify.until("STATUS=Paused: last file staff.csv 4 lines").isEmpty());
        forward(ControlStop);
        // A stop that waits for the main thread shows the detail (the file
        // it finishes); once stopped, none.
        QVERIFY(!h.notify.until("STATUS=Stop pending: last file staff.csv 4 lines").isEmpty());
        h.service.Wait();
        QVERIFY(!h.notify.until("STATUS=Stopped").isEmpty());
        setStatusDetail(QString());
    }

    void failuresGoToTheEventLog_data() {
        QTest::addColumn<std::uint32_t>("code");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("reportedAfter");
        QTest::newRow("pause") << std::uint32_t(ControlPause)
                               << "Service failed on pause: disk gone"
                               << "Running";
        QTest::newRow("continue") << std::uint32_t(ControlContinue)
                                  << "Service failed on continue: disk gone"
                                  << "Running";
        QTest::newRow("interrogate")
            << std::uint32_t(ControlInterrogate) << "Service failed on interrogate: disk gone"
            << "Running";
        QTest::newRow("custom") << std::uint32_t(200)
                                << "Service failed in custom message(200): disk gone"
                                << "Running";
    }
    void failuresGoToTheEventLog() {
        QFETCH(std::uint32_t, code);
        QFETCH(QString, entry);
        QFETCH(QString, reportedAfter);
        Harness h;
        auto fail = [] { throw Exception(QStringLiteral("disk gone")); };
        h.service.OnPause = fail;
        h.service.OnContinue = fail;
        h.service.OnInterrogate = fail;
        h.service.OnCustomControl = [](std::uint32_t) {
            throw Exception(QStringLiteral("disk gone"));
        };
        h.service.Run(RunMode::Managed);
        QVERIFY(!h.notify.until("READY=1").isEmpty());
        forward(code);
        forward(ControlInterrogate == code ? ControlContinue : ControlInterrogate);
        const QStringList seen = h.statusesUntil("STATUS=" + reportedAfter.toUtf8());
        QVERIFY(!seen.isEmpty());
        QCOMPARE(seen.last(), reportedAfter); // the previous state is reported again
        forward(ControlStop);
        h.service.Wait(); // the stop ends once the main thread is done
        QVERIFY(!h.notify.until("STATUS=Stopped").isEmpty());
        const QList<EventEntry> entries = readEventLog(h.log);
        QVERIFY(!entries.isEmpty());
        QCOMPARE(entries.first().text, entry);
        QCOMPARE(entries.first().source, QStringLiteral("Rostavel"));
        QCOMPARE(entries.first().type, QStringLiteral("Error"));
    }

    void failedExecuteStopsTheService() {
        Harness h;
        h.service.OnExecute = [](TService*) { throw Exception(QStringLiteral("no lists")); };
        h.service.Run(RunMode::Managed);
        h.service.Wait(); // the stop ends once the main thread is done
        QVERIFY(!h.notify.until("STATUS=Stopped").isEmpty());
        const QList<EventEntry> entries = readEventLog(h.log);
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries[0].text, QStringLiteral("Service failed on execute: no lists"));
        QCOMPARE(entries[0].source, QStringLiteral("Rostavel"));
    }

    void startedByHandWritesOneEntry() {
        Harness h;
        qunsetenv("NOTIFY_SOCKET");
        bool executed = false;
        h.service.OnExecute = [&executed](TService*) { executed = true; };
        h.service.Run(RunMode::Managed);
        h.service.Wait();
        QVERIFY(h.service.NotStartedByServiceManager());
        QVERIFY(!executed);
        const QList<EventEntry> entries = readEventLog(h.log);
        QCOMPARE(entries.size(), 1);
        QCOMPARE(
            entries[0].text,
            QStringLiteral("The service process could not connect to the service controller."));
        QCOMPARE(entries[0].source, eventlog::executableSource());
        QCOMPARE(entries[0].source, QStringLiteral("tst_servicehost"));
    }

    void foregroundRunNeedsNoServiceManager() {
        Harness h;
        qunsetenv("NOTIFY_SOCKET");
        std::atomic<bool> executed{false};
        h.service.OnExecute = [&executed](TService* s) {
            executed = true;
            executeUntilTerminated(s);
        };
        h.service.Run(RunMode::Foreground);
        ROSTAVEL_TRY_VERIFY(executed.load());
        ::kill(::getpid(), SIGINT); // Ctrl-C
        ROSTAVEL_TRY_COMPARE(h.service.Status(), CurrentState::StopPending);
        h.service.Wait(); // the main thread is done: the stop ends
        QCOMPARE(h.service.Status(), CurrentState::Stopped);
        QVERIFY(readEventLog(h.log).isEmpty());
    }
};

int main(int argc, char** argv) {
    // As in the service program: the controls are blocked in every thread
    // and taken by the dispatcher alone.
    blockControlSignals(RunMode::Foreground);
    QCoreApplication app(argc, argv);
    TestServiceHost t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_servicehost.moc"
