// The service program's switches: prefixes, letter case, precedence.
#include "service/program/ServiceApplication.h"

#include <QTest>

using rostavel::ParseSwitches;
using rostavel::Switches;

class TestSwitches : public QObject {
    Q_OBJECT
private slots:
    // Each row expects four characters in the fixed order install, uninstall, silent, console,
    // with a dash for a switch that is off: "/UnInstall /Silent" gives "-us-".
    void parse_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected"); // i u s c
        QTest::newRow("none") << QStringList{} << "----";
        QTest::newRow("/install") << QStringList{"/install"} << "i---";
        QTest::newRow("-INSTALL") << QStringList{"-INSTALL"} << "i---";
        QTest::newRow("bare install ignored") << QStringList{"install"} << "----";
        QTest::newRow("/UnInstall /Silent") << QStringList{"/UnInstall", "/Silent"} << "-us-";
        // Precedence does not follow argument order: uninstall comes first here, yet only install
        // may remain set.
        QTest::newRow("install wins") << QStringList{"/uninstall", "-install"} << "i---";
        QTest::newRow("silent alone: a service run") << QStringList{"/silent"} << "--s-";
        // A switch must match as a whole word after exactly one prefix character, so a longer word
        // or a doubled slash sets nothing.
        QTest::newRow("other arguments ignored")
            << QStringList{"x", "/installx", "//install"} << "----";
        // Unlike install, console also counts without a prefix.
        QTest::newRow("CONSOLE bare") << QStringList{"CONSOLE"} << "---c";
        QTest::newRow("-console") << QStringList{"-console"} << "---c";
        QTest::newRow("install beats console") << QStringList{"CONSOLE", "/install"} << "i---";
    }
    void parse() {
        QFETCH(QStringList, args);
        QFETCH(QString, expected);
        const Switches sw = ParseSwitches(args);
        // Starting from a QString makes each + append a character; two plain chars would be added
        // as integers.
        const QString got = QString(sw.install ? 'i' : '-') + (sw.uninstall ? 'u' : '-') +
                            (sw.silent ? 's' : '-') + (sw.console ? 'c' : '-');
        QCOMPARE(got, expected);
    }
};

QTEST_GUILESS_MAIN(TestSwitches)
#include "tst_switches.moc"
