// Where the messages of "/install" and "/uninstall" go, under a real systemd
// user manager: with a display (DISPLAY or WAYLAND_DISPLAY) and the window's
// message-box program beside the service program, to that program, which
// is started and not waited for; otherwise, or when it cannot be run, to
// stdout or stderr. The exit status is the registration's either way.
//
// The message-box program here is a stand-in that writes its arguments
// beside itself and ends; tst_message_box shows the real one's box.
#include "tests/support/ServiceCopy.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QFile>
#include <QScopeGuard>
#include <QTest>

using rostavel::test::ProgramRun;
using rostavel::test::ServiceCopy;

namespace {

const QByteArray kInstalled = "Service installed successfully";
const QByteArray kExists = "Service \"Rostavel\" failed to install with error: \"System Error.  "
                           "Code: 1073.\nThe specified service already exists.\"";

enum class Box { None, Runnable, NotRunnable };

// A copy of the service program, with the stand-in message box beside it
// (runnable or not) and these display variables.
struct Installation : ServiceCopy {
    QString box = dir.file(QStringLiteral("rostavel-message-box"));
    QString boxArgs = box + QStringLiteral(".args");

    Installation(Box withBox, const QStringList& display)
        : ServiceCopy(QStringLiteral(ROSTAVEL_SERVICE_EXE)) {
        if (withBox != Box::None) {
            // Written under another name first, so the box is never run
            // half written.
            rostavel::test::writeWhole(box, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args.part\"\n"
                                            "mv \"$0.args.part\" \"$0.args\"\n");
            if (withBox == Box::Runnable)
                QVERIFY(QFile::setPermissions(box, QFile::ReadOwner | QFile::WriteOwner |
                                                       QFile::ExeOwner));
        }
        for (const QString& variable : display)
            env.insert(variable, QStringLiteral(":99"));
    }

    // The arguments the box was started with, one a line, once it wrote them.
    QByteArray boxArguments() const {
        rostavel::test::waitFor([this] { return QFile::exists(boxArgs); });
        return rostavel::test::readFile(boxArgs, rostavel::test::kUnreadable);
    }
};

} // namespace

class TestInstallMessages : public QObject {
    Q_OBJECT
private slots:
    void init() { ROSTAVEL_REQUIRE_SYSTEMD(); }

    void successMessage_data() {
        QTest::addColumn<int>("box");
        QTest::addColumn<QStringList>("display");
        QTest::addColumn<bool>("shownInBox");
        const QStringList x{QStringLiteral("DISPLAY")};
        QTest::newRow("X display, box") << int(Box::Runnable) << x << true;
        QTest::newRow("Wayland display, box")
            << int(Box::Runnable) << QStringList{QStringLiteral("WAYLAND_DISPLAY")} << true;
        QTest::newRow("no display, box") << int(Box::Runnable) << QStringList{} << false;
        QTest::newRow("display, no window package") << int(Box::None) << x << false;
        QTest::newRow("display, box not runnable") << int(Box::NotRunnable) << x << false;
    }

    void successMessage() {
        QFETCH(int, box);
        QFETCH(QStringList, display);
        QFETCH(bool, shownInBox);
        const Installation in(Box(box), display);

        const ProgramRun installed = in.run({QStringLiteral("/install")});
        const auto removeAtEnd = qScopeGuard([&] {
            in.run({QStringLiteral("/uninstall"), QStringLiteral("/silent")});
        });
        QCOMPARE(installed.status, 0);
        QCOMPARE(installed.err, QByteArray());
        if (shownInBox) {
            QCOMPARE(installed.out, QByteArray());
            QCOMPARE(in.boxArguments(), "information\nInformation\n" + kInstalled + '\n');
        } else {
            QCOMPARE(installed.out, kInstalled + '\n');
            QVERIFY(!QFile::exists(in.boxArgs));
        }
    }

    // A refused registration goes to the box as an error, and still ends
    // with status 1; removing the service then shows its information box.
    void failureInBox() {
        const Installation in(Box::Runnable, {QStringLiteral("DISPLAY")});
        QCOMPARE(in.run({QStringLiteral("/install"), QStringLiteral("/silent")}).status, 0);
        const auto removeAtEnd = qScopeGuard([&] {
            in.run({QStringLiteral("/uninstall"), QStringLiteral("/silent")});
        });

        const ProgramRun again = in.run({QStringLiteral("/install")});
        QCOMPARE(again.status, 1);
        QCOMPARE(again.out + again.err, QByteArray());
        QCOMPARE(in.boxArguments(), "error\nError\n" + kExists + '\n');

        QFile::remove(in.boxArgs);
        const ProgramRun removed = in.run({QStringLiteral("/uninstall")});
        QCOMPARE(removed.status, 0);
        QCOMPARE(removed.out + removed.err, QByteArray());
        QCOMPARE(in.boxArguments(), QByteArray("information\nInformation\n"
                                               "Service uninstalled successfully\n"));
    }

    // A setting the service would refuse at start (here an empty
    // ROSTAVEL_WHOLE_FILE) is refused by /install: no unit is registered
    // that could not start.
    void settingTheServiceRefusesIsNotInstalled() {
        Installation in(Box::None, {});
        in.env.insert(QStringLiteral("ROSTAVEL_WHOLE_FILE"), QString());
        const ProgramRun run = in.run({QStringLiteral("/install")});
        const auto removeAtEnd = qScopeGuard([&] {
            if (run.status == 0)
                in.run({QStringLiteral("/uninstall"), QStringLiteral("/silent")});
        });
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains("Service \"Rostavel\" failed to install with error: "
                                  "\"ROSTAVEL_WHOLE_FILE is \"\"; it must be 1"),
                 run.err.constData());
        QCOMPARE(rostavel::test::unitProperty(QStringLiteral("Rostavel.service"),
                                              QStringLiteral("LoadState")),
                 QStringLiteral("not-found"));
    }
};

QTEST_GUILESS_MAIN(TestInstallMessages)
#include "tst_install_messages.moc"
