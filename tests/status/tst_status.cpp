// The service's status line as an administrator reads it: the state word
// and, once a file has been imported, that file's summary, through a real
// systemd user manager (systemctl --user show -p StatusText, and the
// "Status:" line of systemctl --user status).
#include "tests/import/ImportFixture.h"
#include "tests/support/KeyFile.h"
#include "tests/support/ServiceCopy.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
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

        // A long file shows its progress while it runs, then its summary.
        // Without the index on MyNo every look-up reads the whole table, so
        // the file takes well over the two seconds before the first text.
        QVERIFY(db.exec(QStringLiteral("drop index EmpMyNo")));
        const int bigLines = 15000;
        QByteArray big;
        for (int i = 0; i < bigLines; ++i)
            big += "B" + QByteArray::number(i) + ",,D1,,F,L,,,1\n";
        rostavel::test::writeWhole(folder + QStringLiteral("/big.csv"), big);
        const QRegularExpression progress(
            QStringLiteral("^Running: importing big\\.csv, [0-9,]+ of 15,000 lines$"));
        const QString during = waitForStatus(progress, 60000);
        QVERIFY2(progress.match(during).hasMatch(), qPrintable(during));
        const QRegularExpression bigDone(
            QStringLiteral("^Running: Imported big\\.csv as \\d{12}\\.old: 15000 lines read"));
        const QString afterBig = waitForSummary(bigDone);
        QVERIFY2(bigDone.match(afterBig).hasMatch(), qPrintable(afterBig));

        systemctl({QStringLiteral("stop"), QStringLiteral("Rostavel.service")});
        QCOMPARE(rostavel::test::unitProperty(QStringLiteral("Rostavel.service"),
                                              QStringLiteral("ActiveState")),
                 QStringLiteral("inactive"));
    }
};

QTEST_GUILESS_MAIN(TestStatus)
#include "tst_status.moc"
