// The service's status line as an administrator reads it: the state word
// and, once a file has been imported, that file's summary, through a real
// systemd user manager (systemctl --user show -p StatusText, and the
// "Status:" line of systemctl --user status).
#include "service/report/ImportProgress.h"
#include "tests/import/ImportFixture.h"
#include "tests/support/EnvOverride.h"
#include "tests/support/KeyFile.h"
#include "tests/support/ServiceCopy.h"
#include "tests/support/Strace.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QThread>
#include <algorithm>

using rostavel::test::Engine;
using rostavel::test::ImportDb;
using rostavel::test::systemctl;

namespace {

QString statusText() {
    return rostavel::test::unitProperty(QStringLiteral("Rostavel.service"),
                                        QStringLiteral("StatusText"));
}

// Waits until the status text matches, or the service no longer runs;
// returns the last text seen.
QString waitForStatus(const QRegularExpression& wanted) {
    QString text;
    rostavel::test::waitFor([&] {
        return wanted.match(text = statusText()).hasMatch() ||
               rostavel::test::unitProperty(QStringLiteral("Rostavel.service"),
                                            QStringLiteral("ActiveState")) != u"active";
    });
    return text;
}

// True once the trace shows, after `from`, a lock the service was refused:
// a statement of the file being imported waits for the test's lock on the
// database, the only lock another process holds.
bool lockRefusedSince(const QString& trace, qsizetype from) {
    for (const QByteArray& line : rostavel::test::readFile(trace).mid(from).split('\n'))
        if (line.contains("fcntl") && (line.contains("EAGAIN") || line.contains("EACCES")))
            return true;
    return false;
}

} // namespace

class TestStatus : public QObject {
    Q_OBJECT
private slots:
    void init() { ROSTAVEL_REQUIRE_SYSTEMD(); }

    void statusShowsStateAndLastFile() {
        // The progress of a file is counted in lines: the unit carries the
        // line path (ROSTAVEL_WHOLE_FILE=0) from /install.
        const rostavel::test::EnvOverride linePath("ROSTAVEL_WHOLE_FILE", "0");
        // One installation in a fresh folder: the program, its paths.ini, key
        // store, import folder and a SQLite database with Emp and Dept.
        const rostavel::test::ServiceCopy in(QStringLiteral(ROSTAVEL_SERVICE_EXE));
        const QString folder = in.dir.file(QStringLiteral("import"));
        QVERIFY(QDir().mkpath(folder));
        ImportDb db(Engine::SQLite, in.dir.path());
        QVERIFY2(db.ok(), qPrintable(db.error()));
        in.writeKey(
            "\"SERVER\"=" +
            rostavel::test::regString(QFile::encodeName(in.dir.file(QStringLiteral("import.db")))) +
            "\r\n\"WinAuth\"=\"0\"\r\n");
        rostavel::test::writeFile(in.ini, "[Tavrella]\nPath=" + QFile::encodeName(folder) +
                                              "\nDisableEmp=0\n");
        QCOMPARE(in.run({QStringLiteral("/install"), QStringLiteral("/silent")}).status, 0);
        const auto unregister = qScopeGuard([&] {
            systemctl({QStringLiteral("stop"), QStringLiteral("Rostavel.service")});
            in.run({QStringLiteral("/uninstall"), QStringLiteral("/silent")});
        });

        systemctl({QStringLiteral("start"), QStringLiteral("Rostavel.service")});
        QCOMPARE(statusText(), QStringLiteral("Running")); // no file imported yet

        // The next poll imports staff.csv.
        rostavel::test::writeFile(
            folder + QStringLiteral("/staff.csv"),
            "1,B1,D1,1234,Ann,Lee,c1,c2,1\r\n2,B2,D2,1234,Bo,Kim,c1,c2,1\r\n\r\n");
        const QRegularExpression imported(QStringLiteral(
            "^Running: Imported staff\\.csv as \\d{12}\\.old: 3 lines read, 2 employees "
            "inserted, 0 updated, 0 lines failed, 2 departments created, \\d+\\.\\d{3} s$"));
        const QString afterImport = waitForStatus(imported);
        QVERIFY2(imported.match(afterImport).hasMatch(), qPrintable(afterImport));
        QCOMPARE(db.empCount(), 2);
        const QString summary = afterImport.mid(QStringLiteral("Running: ").size());

        // systemctl status shows the same line to the administrator.
        const QString status = systemctl({QStringLiteral("status"), QStringLiteral("--no-pager"),
                                          QStringLiteral("Rostavel.service")});
        QVERIFY2(
            status.contains(QStringLiteral("Status: \"Running: ") + summary + QLatin1Char('"')),
            qPrintable(status));

        // Paused and continued: the state word changes, the last file stays.
        systemctl({QStringLiteral("kill"), QStringLiteral("-s"), QStringLiteral("SIGUSR1"),
                   QStringLiteral("Rostavel.service")});
        QCOMPARE(waitForStatus(QRegularExpression(QStringLiteral("^Paused"))),
                 QStringLiteral("Paused: ") + summary);
        systemctl({QStringLiteral("kill"), QStringLiteral("-s"), QStringLiteral("SIGUSR2"),
                   QStringLiteral("Rostavel.service")});
        QCOMPARE(waitForStatus(QRegularExpression(QStringLiteral("^Running"))),
                 QStringLiteral("Running: ") + summary);

        // A file that runs for more than two seconds shows its progress,
        // then its summary. The test holds the database's write lock from
        // before the file arrives until two seconds after the file's first
        // line is seen waiting for it, so the first line after the lock is
        // sure to send the progress, whatever the machine's speed (the file
        // need not be long). strace reads every status message the service
        // sends off its notify socket, so none slips between two looks at
        // the unit, and shows its refused lock attempts on the database.
        ROSTAVEL_REQUIRE_STRACE();
        const QString mainPid = rostavel::test::unitProperty(QStringLiteral("Rostavel.service"),
                                                             QStringLiteral("MainPID"));
        QVERIFY(mainPid.toInt() > 0);
        const QString sent = in.dir.file(QStringLiteral("notify.trace"));
        QProcess tracer;
        tracer.start(QStringLiteral("strace"),
                     {QStringLiteral("-f"), QStringLiteral("-y"), QStringLiteral("-p"), mainPid,
                      QStringLiteral("-e"), QStringLiteral("trace=sendmsg,fcntl"),
                      QStringLiteral("-e"), QStringLiteral("signal=none"), QStringLiteral("-s"),
                      QStringLiteral("200"), QStringLiteral("-o"), sent});
        const auto stopTracer = qScopeGuard([&] {
            tracer.terminate();
            tracer.waitForFinished(10000);
        });
        QByteArray tracerSaid;
        rostavel::test::waitFor([&] {
            tracer.waitForReadyRead(100);
            tracerSaid += tracer.readAllStandardError();
            return tracerSaid.contains("attached") || tracer.state() == QProcess::NotRunning;
        });
        QVERIFY2(tracerSaid.contains("attached"), tracerSaid.constData());

        QSqlDatabase lock =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("status-lock"));
        lock.setDatabaseName(in.dir.file(QStringLiteral("import.db")));
        QVERIFY2(lock.open(), qPrintable(lock.lastError().text()));
        const auto closeLock = qScopeGuard([&] {
            lock.close();
            lock = QSqlDatabase();
            QSqlDatabase::removeDatabase(QStringLiteral("status-lock"));
        });
        QSqlQuery hold(lock);
        QVERIFY2(hold.exec(QStringLiteral("begin immediate")), qPrintable(hold.lastError().text()));

        const int bigLines = 200;
        QByteArray big;
        for (int i = 0; i < bigLines; ++i)
            big += "B" + QByteArray::number(i) + ",,D1,,F,L,,,1\n";
        const QString bigFile = folder + QStringLiteral("/big.csv");
        qsizetype traced = rostavel::test::readFile(sent).size();
        rostavel::test::writeWhole(bigFile, big);
        // Taken at the next poll; its first line then waits for the lock.
        // The file's progress clock started before that wait: held for the
        // time of the first progress from the moment the wait is seen, the
        // lock lets the first line go only once the progress is due.
        rostavel::test::waitFor([&] { return lockRefusedSince(sent, traced); },
                                std::chrono::milliseconds(20));
        QThread::msleep(rostavel::ImportProgress::kFirstAfterMs);
        QVERIFY2(hold.exec(QStringLiteral("commit")), qPrintable(hold.lastError().text()));

        const QRegularExpression bigDone(
            QStringLiteral("^Running: Imported big\\.csv as \\d{12}\\.old: 200 lines read"));
        const QString afterBig = waitForStatus(bigDone);
        QVERIFY2(bigDone.match(afterBig).hasMatch(), qPrintable(afterBig));
        QCOMPARE(db.empCount(), 2 + bigLines);

        // A stop that comes while a file is imported waits for it, and says
        // so: the state stays "Stop pending" with the file's progress
        // ("finishing") until the file is done, and only then "Stopped".
        // The lock is let go once the service has reported the stop (its
        // lines then say "finishing") and the progress is due.
        QVERIFY2(hold.exec(QStringLiteral("begin immediate")), qPrintable(hold.lastError().text()));
        const QString lastFile = folder + QStringLiteral("/last.csv");
        traced = rostavel::test::readFile(sent).size();
        rostavel::test::writeWhole(lastFile, QByteArray(big).replace("B", "C"));
        rostavel::test::waitFor([&] { return lockRefusedSince(sent, traced); },
                                std::chrono::milliseconds(20));
        QElapsedTimer held;
        held.start();
        systemctl({QStringLiteral("stop"), QStringLiteral("--no-block"),
                   QStringLiteral("Rostavel.service")});
        rostavel::test::waitFor(
            [&] { return rostavel::test::readFile(sent).mid(traced).contains("STOPPING=1"); },
            std::chrono::milliseconds(20));
        QThread::msleep(
            std::max<qint64>(0, rostavel::ImportProgress::kFirstAfterMs - held.elapsed()));
        QVERIFY2(hold.exec(QStringLiteral("commit")), qPrintable(hold.lastError().text()));
        rostavel::test::waitFor([] {
            const QString state = rostavel::test::unitProperty(QStringLiteral("Rostavel.service"),
                                                               QStringLiteral("ActiveState"));
            return state != u"active" && state != u"deactivating";
        });
        QCOMPARE(rostavel::test::unitProperty(QStringLiteral("Rostavel.service"),
                                              QStringLiteral("ActiveState")),
                 QStringLiteral("inactive"));
        QCOMPARE(db.empCount(), 2 + 2 * bigLines); // the file was finished, not cut off

        tracer.terminate(); // it may have ended with the service already
        tracer.waitForFinished(-1);
        const QString trace = QString::fromUtf8(rostavel::test::readFile(sent));
        const QRegularExpression progress(
            QStringLiteral("STATUS=Running: importing big\\.csv, [0-9,]+ of 200 lines\""));
        QVERIFY2(progress.match(trace).hasMatch(), qPrintable(trace.right(2000)));
        // The progress comes before the summary, never after it.
        QVERIFY2(trace.indexOf(progress) < trace.indexOf(QLatin1String("Imported big.csv")),
                 qPrintable(trace.right(2000)));
        const QRegularExpression finishing(
            QStringLiteral("STATUS=Stop pending: finishing last\\.csv, [0-9,]+ of 200 lines\""));
        const qsizetype finishingAt = trace.indexOf(finishing);
        QVERIFY2(finishingAt >= 0, qPrintable(trace.right(2000)));
        QVERIFY2(trace.indexOf(QLatin1String("STATUS=Stopped")) > finishingAt,
                 qPrintable(trace.right(2000)));
    }
};

QTEST_GUILESS_MAIN(TestStatus)
#include "tst_status.moc"
