// The service's status line as an administrator reads it: the state word
// and, once a file has been imported, that file's summary, through a real
// systemd user manager (systemctl --user show -p StatusText, and the
// "Status:" line of systemctl --user status).
#include "tests/import/ImportFixture.h"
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

using rostavel::test::Engine;
using rostavel::test::ImportDb;
using rostavel::test::systemctl;

namespace {

QString statusText() {
    return rostavel::test::unitProperty(QStringLiteral("Rostavel.service"),
                                        QStringLiteral("StatusText"));
}

// Waits up to timeoutMs for the status text to match; returns the last text seen.
QString waitForStatus(const QRegularExpression& wanted, int timeoutMs) {
    QString text;
    rostavel::test::waitFor([&] { return wanted.match(text = statusText()).hasMatch(); },
                            timeoutMs);
    return text;
}

// Waits for a long file's summary for as long as its progress moves: a busy
// machine may take minutes, an import that stopped moving fails within 30 s.
QString waitForSummary(const QRegularExpression& summary) {
    QString last;
    for (;;) {
        const QString seen = waitForStatus(summary, 30000);
        if (summary.match(seen).hasMatch() || seen == last)
            return seen;
        last = seen;
    }
}

} // namespace

class TestStatus : public QObject {
    Q_OBJECT
private slots:
    void init() { ROSTAVEL_REQUIRE_SYSTEMD(); }

    void statusShowsStateAndLastFile() {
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

        rostavel::test::writeFile(
            folder + QStringLiteral("/staff.csv"),
            "1,B1,D1,1234,Ann,Lee,c1,c2,1\r\n2,B2,D2,1234,Bo,Kim,c1,c2,1\r\n\r\n");

        systemctl({QStringLiteral("start"), QStringLiteral("Rostavel.service")});
        QCOMPARE(statusText(), QStringLiteral("Running")); // no file imported yet

        // The first poll, 18 s after the start, imports staff.csv.
        const QRegularExpression imported(QStringLiteral(
            "^Running: Imported staff\\.csv as \\d{12}\\.old: 3 lines read, 2 employees "
            "inserted, 0 updated, 0 lines failed, 2 departments created, \\d+\\.\\d{3} s$"));
        const QString afterImport = waitForStatus(imported, 40000);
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
        QCOMPARE(waitForStatus(QRegularExpression(QStringLiteral("^Paused")), 5000),
                 QStringLiteral("Paused: ") + summary);
        systemctl({QStringLiteral("kill"), QStringLiteral("-s"), QStringLiteral("SIGUSR2"),
                   QStringLiteral("Rostavel.service")});
        QCOMPARE(waitForStatus(QRegularExpression(QStringLiteral("^Running")), 5000),
                 QStringLiteral("Running: ") + summary);

        // A file that runs for more than two seconds shows its progress,
        // then its summary. The test holds the database's write lock from
        // before the file arrives until well past those two seconds, so the
        // first line after the lock is sure to send the progress, whatever
        // the machine's speed (the file need not be long). Every status
        // message the service sends is read off its notify socket by strace,
        // so none slips between two looks at the unit.
        ROSTAVEL_REQUIRE_STRACE();
        const QString mainPid = rostavel::test::unitProperty(QStringLiteral("Rostavel.service"),
                                                             QStringLiteral("MainPID"));
        QVERIFY(mainPid.toInt() > 0);
        const QString sent = in.dir.file(QStringLiteral("notify.trace"));
        QProcess tracer;
        tracer.start(QStringLiteral("strace"),
                     {QStringLiteral("-f"), QStringLiteral("-p"), mainPid, QStringLiteral("-e"),
                      QStringLiteral("trace=sendmsg"), QStringLiteral("-e"),
                      QStringLiteral("signal=none"), QStringLiteral("-s"), QStringLiteral("200"),
                      QStringLiteral("-o"), sent});
        const auto stopTracer = qScopeGuard([&] {
            tracer.terminate();
            tracer.waitForFinished(10000);
        });
        QVERIFY(rostavel::test::waitFor(
            [&] {
                tracer.waitForReadyRead(100);
                return tracer.readAllStandardError().contains("attached");
            },
            10000));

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
        rostavel::test::writeWhole(bigFile, big);
        // Taken (renamed to its done name) at the next poll; its lines start
        // a few milliseconds later, and the first then waits for the lock.
        // Five seconds of lock after the rename leave three to spare.
        QVERIFY(rostavel::test::waitFor([&] { return !QFile::exists(bigFile); }, 40000));
        QElapsedTimer held;
        held.start();
        QVERIFY(rostavel::test::waitFor([&] { return held.elapsed() > 5000; }, 10000));
        QVERIFY2(hold.exec(QStringLiteral("commit")), qPrintable(hold.lastError().text()));

        const QRegularExpression bigDone(
            QStringLiteral("^Running: Imported big\\.csv as \\d{12}\\.old: 200 lines read"));
        const QString afterBig = waitForSummary(bigDone);
        QVERIFY2(bigDone.match(afterBig).hasMatch(), qPrintable(afterBig));
        QCOMPARE(db.empCount(), 2 + bigLines);

        // A stop that comes while a file is imported waits for it, and says
        // so: the state stays "Stop pending" with the file's progress
        // ("finishing") until the file is done, and only then "Stopped".
        QVERIFY2(hold.exec(QStringLiteral("begin immediate")), qPrintable(hold.lastError().text()));
        const QString lastFile = folder + QStringLiteral("/last.csv");
        rostavel::test::writeWhole(lastFile, QByteArray(big).replace("B", "C"));
        QVERIFY(rostavel::test::waitFor([&] { return !QFile::exists(lastFile); }, 40000));
        held.restart();
        systemctl({QStringLiteral("stop"), QStringLiteral("--no-block"),
                   QStringLiteral("Rostavel.service")});
        QVERIFY(rostavel::test::waitFor(
            [] {
                return rostavel::test::unitProperty(QStringLiteral("Rostavel.service"),
                                                    QStringLiteral("ActiveState")) ==
                       QLatin1String("deactivating");
            },
            10000));
        QVERIFY(rostavel::test::waitFor([&] { return held.elapsed() > 3000; }, 10000));
        QVERIFY2(hold.exec(QStringLiteral("commit")), qPrintable(hold.lastError().text()));
        QVERIFY(rostavel::test::waitFor(
            [] {
                return rostavel::test::unitProperty(QStringLiteral("Rostavel.service"),
                                                    QStringLiteral("ActiveState")) ==
                       QLatin1String("inactive");
            },
            40000));
        QCOMPARE(db.empCount(), 2 + 2 * bigLines); // the file was finished, not cut off

        tracer.terminate();
        QVERIFY(tracer.waitForFinished(10000));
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
