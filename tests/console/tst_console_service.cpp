// The window's service buttons against a real systemd user manager, with a
// stand-in unit "Rostavel.service" that takes a moment to come up and to go
// down, so that the window really waits, and with the real service program,
// whose start may fail in its start-up tick.
#include "console/TForm1.h"
#include "platform/process/ExecutableDir.h"
#include "tests/console/ConsoleTestSupport.h"
#include "tests/support/KeyFile.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>

using rostavel::console::TForm1;
using rostavel::test::DialogAnswers;
using rostavel::test::ShownDialog;

namespace {

const char kUnit[] = "[Unit]\n"
                     "Description=Rostavel stand-in for the console tests\n"
                     "[Service]\n"
                     "Type=exec\n"
                     "ExecStart=/bin/sleep infinity\n"
                     "ExecStartPost=/bin/sleep 0.6\n"
                     "ExecStop=/bin/sleep 0.6\n"
                     "ExecStop=/bin/kill $MAINPID\n";

using rostavel::test::systemctl;

QString unitFile() {
    return rostavel::test::userUnitFile(QStringLiteral("Rostavel.service"));
}

QString unitState() {
    return systemctl({QStringLiteral("is-active"), QStringLiteral("Rostavel")});
}

QPushButton* button(TForm1& form, const char* name) {
    return form.findChild<QPushButton*>(QLatin1String(name));
}

// The start and stop buttons' enabled states, as "start,stop" with 1 or 0.
QString enabledStates(TForm1& form) {
    return QStringLiteral("%1,%2")
        .arg(int(button(form, "btnStart")->isEnabled()))
        .arg(int(button(form, "btnStop")->isEnabled()));
}

} // namespace

class TestConsoleService : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        ROSTAVEL_REQUIRE_SYSTEMD();
        rostavel::process::overrideExecutableDir(m_dir.path());
    }

    // Each test starts with the stand-in installed and stopped.
    void init() {
        rostavel::test::writeFile(unitFile(), kUnit);
        systemctl({QStringLiteral("daemon-reload")});
        systemctl({QStringLiteral("stop"), QStringLiteral("Rostavel")});
        systemctl({QStringLiteral("reset-failed"), QStringLiteral("Rostavel")});
        QCOMPARE(unitState(), QStringLiteral("inactive"));
    }

    void cleanupTestCase() {
        systemctl({QStringLiteral("stop"), QStringLiteral("Rostavel")});
        QFile::remove(unitFile());
        systemctl({QStringLiteral("daemon-reload")});
    }

    // Start, then stop: each waits for the state, says so, and swaps the
    // buttons only once the message is closed.
    void startThenStop() {
        DialogAnswers answers;
        QStringList statesWhileShown;
        answers.onShow = [&](const QDialog& dialog) {
            statesWhileShown << enabledStates(*qobject_cast<TForm1*>(dialog.parentWidget()));
            statesWhileShown << unitState();
        };
        TForm1 form;
        form.show();

        QTest::mouseClick(button(form, "btnStart"), Qt::LeftButton);
        QCOMPARE(answers.messages().size(), 1u);
        const ShownDialog started = answers.messages()[0];
        QCOMPARE(started.text, QStringLiteral("Service  Rostavel Started Succesfully"));
        QCOMPARE(started.icon, QMessageBox::NoIcon);
        QCOMPARE(started.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(started.busyCursor);
        QCOMPARE(statesWhileShown, (QStringList{"1,1", "active"}));
        QCOMPARE(enabledStates(form), QStringLiteral("0,1"));
        QVERIFY(!QApplication::overrideCursor());

        statesWhileShown.clear();
        QTest::mouseClick(button(form, "btnStop"), Qt::LeftButton);
        QCOMPARE(answers.messages().size(), 2u);
        const ShownDialog stopped = answers.messages()[1];
        QCOMPARE(stopped.text, QStringLiteral("Service  Rostavel Stopped Succesfully"));
        QVERIFY(stopped.busyCursor);
        QCOMPARE(statesWhileShown, (QStringList{"0,1", "inactive"}));
        QCOMPARE(enabledStates(form), QStringLiteral("1,0"));
        QVERIFY(!QApplication::overrideCursor());
    }

    void startWhileRunningShowsNothing() {
        systemctl({QStringLiteral("start"), QStringLiteral("Rostavel")});
        QCOMPARE(unitState(), QStringLiteral("active"));
        DialogAnswers answers;
        TForm1 form;
        form.show();
        QTest::mouseClick(button(form, "btnStart"), Qt::LeftButton);
        QVERIFY(answers.messages().empty());
        QCOMPARE(enabledStates(form), QStringLiteral("1,1"));
        QVERIFY(!QApplication::overrideCursor());
        QCOMPARE(unitState(), QStringLiteral("active"));
    }

    // A stop refused because the service is not running reads as stopped.
    void stopWhileStoppedSucceeds() {
        DialogAnswers answers;
        TForm1 form;
        form.show();
        QTest::mouseClick(button(form, "btnStop"), Qt::LeftButton);
        QCOMPARE(answers.messages().size(), 1u);
        QCOMPARE(answers.messages()[0].text,
                 QStringLiteral("Service  Rostavel Stopped Succesfully"));
        QCOMPARE(enabledStates(form), QStringLiteral("1,0"));
    }

    void notInstalledShowsNothing() {
        QVERIFY(QFile::remove(unitFile()));
        systemctl({QStringLiteral("daemon-reload")});
        DialogAnswers answers;
        TForm1 form;
        form.show();
        QTest::mouseClick(button(form, "btnStart"), Qt::LeftButton);
        QTest::mouseClick(button(form, "btnStop"), Qt::LeftButton);
        QVERIFY(answers.messages().empty());
        QCOMPARE(enabledStates(form), QStringLiteral("1,1"));
        QVERIFY(!QApplication::overrideCursor());
    }

    // The whole way with the real service program beside the window: the
    // hidden install action registers it, and the window starts and stops it.
    void installsStartsAndStopsTheRealService() {
        QVERIFY(QFile::remove(unitFile()));
        systemctl({QStringLiteral("daemon-reload")});
        // A database and a key that names it, so the service stays up after
        // its start-up tick.
        const QString db = m_dir.file(QStringLiteral("rostavel.db"));
        QFile::remove(db);
        QCOMPARE(QProcess::execute(
                     QStringLiteral("sh"),
                     {QStringLiteral("-c"), QStringLiteral("sqlite3 '%1' < '%2'")
                                                .arg(db, QStringLiteral(ROSTAVEL_SQLITE_SCHEMA))}),
                 0);
        const QString exe =
            placeRealService("\"SERVER\"=" + rostavel::test::regString(QFile::encodeName(db)) +
                             "\r\n\"WinAuth\"=\"1\"\r\n");
        const auto uninstall = qScopeGuard([&] {
            systemctl({QStringLiteral("stop"), QStringLiteral("Rostavel")});
            QProcess::execute(exe, {QStringLiteral("/uninstall"), QStringLiteral("/silent")});
        });

        DialogAnswers answers;
        TForm1 form;
        form.show();
        QMetaObject::invokeMethod(&form, "btnInstallClick");
        ROSTAVEL_TRY_VERIFY(systemctl({QStringLiteral("is-enabled"), QStringLiteral("Rostavel")}) ==
                            QLatin1String("enabled"));
        QVERIFY(rostavel::test::readFile(unitFile()).contains(QFile::encodeName(exe)));

        QTest::mouseClick(button(form, "btnStart"), Qt::LeftButton);
        QCOMPARE(answers.messages().size(), 1u);
        QCOMPARE(answers.messages()[0].text,
                 QStringLiteral("Service  Rostavel Started Succesfully"));
        // The start-up tick has run once the service holds the database
        // open; it is still running after it. A service that ended holds
        // nothing any more, and the wait ends there.
        const auto holdsDatabase = [&] {
            return rostavel::test::processHoldsFile(
                rostavel::test::unitProperty(QStringLiteral("Rostavel.service"),
                                             QStringLiteral("MainPID"))
                    .toLongLong(),
                db);
        };
        rostavel::test::waitEvents(
            [&] { return holdsDatabase() || unitState() != QLatin1String("active"); });
        QVERIFY(holdsDatabase());
        QCOMPARE(unitState(), QStringLiteral("active"));
        const QByteArray events =
            rostavel::test::readFile(m_dir.file(QStringLiteral("events.log")));
        QVERIFY2(!events.contains("\tError\t"), events.constData());

        QTest::mouseClick(button(form, "btnStop"), Qt::LeftButton);
        QCOMPARE(answers.messages().size(), 2u);
        QCOMPARE(answers.messages()[1].text,
                 QStringLiteral("Service  Rostavel Stopped Succesfully"));
        QCOMPARE(unitState(), QStringLiteral("inactive"));
        QCOMPARE(enabledStates(form), QStringLiteral("1,0"));
    }

    // A start that the real service cannot carry out (its database is not
    // there: status 69, a restart due; no key at all: status 78) fails in
    // its start-up tick, 3 s after the start: the window shows no success
    // and keeps its buttons. Its wait ends with the failure, not a restart
    // or its 100 s bound.
    void startThatFailsShowsNothing_data() {
        QTest::addColumn<QByteArray>("keyLines");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("state");
        QTest::newRow("database missing")
            << QByteArray("\"SERVER\"=\"/nonexistent/rostavel.db\"\r\n\"WinAuth\"=\"1\"\r\n")
            << "69"
            << "activating";
        QTest::newRow("no key") << QByteArray() << "78"
                                << "failed";
    }
    void startThatFailsShowsNothing() {
        QFETCH(QByteArray, keyLines);
        QFETCH(QString, status);
        QFETCH(QString, state);
        QVERIFY(QFile::remove(unitFile()));
        systemctl({QStringLiteral("daemon-reload")});
        const QString exe = placeRealService(keyLines);
        const auto uninstall = qScopeGuard([&] {
            systemctl({QStringLiteral("stop"), QStringLiteral("Rostavel")});
            QProcess::execute(exe, {QStringLiteral("/uninstall"), QStringLiteral("/silent")});
            systemctl({QStringLiteral("reset-failed"), QStringLiteral("Rostavel")});
        });
        QCOMPARE(QProcess::execute(exe, {QStringLiteral("/install"), QStringLiteral("/silent")}),
                 0);
        // The restart that a status 69 makes due comes a day later, not 15 s:
        // however slow the machine, none has happened when the click returns,
        // so a window that waited for one would be seen waiting.
        const QString dropIn = unitFile() + QStringLiteral(".d");
        const auto removeDropIn = qScopeGuard([&] {
            QDir(dropIn).removeRecursively();
            systemctl({QStringLiteral("daemon-reload")});
        });
        QVERIFY(QDir().mkpath(dropIn));
        rostavel::test::writeFile(dropIn + QStringLiteral("/restart-later.conf"),
                                  "[Service]\nRestartSec=1d\n");
        systemctl({QStringLiteral("daemon-reload")});

        DialogAnswers answers;
        TForm1 form;
        form.show();
        QTest::mouseClick(button(form, "btnStart"), Qt::LeftButton);
        const auto property = [](const char* name) {
            return rostavel::test::unitProperty(QStringLiteral("Rostavel.service"),
                                                QLatin1String(name));
        };
        QCOMPARE(property("NRestarts"), QStringLiteral("0"));
        QVERIFY(answers.messages().empty());
        QCOMPARE(enabledStates(form), QStringLiteral("1,1"));
        QVERIFY(!QApplication::overrideCursor());
        QCOMPARE(property("ExecMainStatus"), status);
        QCOMPARE(property("ActiveState"), state);
    }

private:
    // Copies the real service program beside the window (the folder the
    // window takes as its own) with a key of these value lines (none: no
    // key at all) and an import folder; the unit that /install writes
    // carries these settings. Returns the program's path.
    QString placeRealService(const QByteArray& keyLines) {
        const QString exe = m_dir.file(QStringLiteral("RostavelService"));
        QFile::remove(exe);
        if (!QFile::copy(QStringLiteral(ROSTAVEL_SERVICE_EXE), exe))
            qFatal("cannot copy the service program");
        const QString registry = m_dir.file(QStringLiteral("registry"));
        QDir(registry).removeRecursively();
        if (!keyLines.isEmpty())
            rostavel::test::writeFile(rostavel::test::keyFileIn(registry),
                                      rostavel::test::keyFileText(keyLines));
        qputenv("ROSTAVEL_REGISTRY_ROOT", QFile::encodeName(registry));
        const QString events = m_dir.file(QStringLiteral("events.log"));
        QFile::remove(events);
        qputenv("ROSTAVEL_EVENTLOG_FILE", QFile::encodeName(events));
        // An import folder too: without one the service reports that it has none.
        const QString folder = m_dir.file(QStringLiteral("import"));
        QDir().mkpath(folder);
        rostavel::test::writeFile(m_dir.file(QStringLiteral("paths.ini")),
                                  "[Tavrella]\nPath=" + QFile::encodeName(folder) + "\n");
        return exe;
    }

    rostavel::test::TempDir m_dir;
};

QTEST_MAIN(TestConsoleService)
#include "tst_console_service.moc"
