// rostavel-message-box, the box that the service program's /install and
// /uninstall start where a display is: its arguments, the box itself (as
// an operator sees it), and the real program where it cannot show one.
#include "console/Dialogs.h"
#include "console/ServiceMessageBox.h"
#include "tests/console/ConsoleTestSupport.h"
#include "tests/support/TestFiles.h"

#include <QApplication>
#include <QTest>
#include <csignal>

using rostavel::console::parseServiceMessage;
using rostavel::console::ServiceMessage;

// The parser and the box are called directly in the test process, while the cases that end the
// program run the built executable as a child, since an abort there must not take the test down
// with it.
class TestMessageBox : public QObject {
    Q_OBJECT
private slots:
    void arguments_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected"); // "i|title|text", "e|...", or "-": refused
        QTest::newRow("information")
            << QStringList{"information", "Information", "Service installed successfully"}
            << "i|Information|Service installed successfully";
        QTest::newRow("error, text of several lines")
            << QStringList{"error", "Error", "failed:\n\"x\""} << "e|Error|failed:\n\"x\"";
        // Only the number of arguments and the kind decide acceptance: empty title and text still
        // parse, giving "e||".
        QTest::newRow("empty texts") << QStringList{"error", "", ""} << "e||";
        // The kind is matched with its exact case, so "Error" is refused where "error" passes.
        QTest::newRow("kind in another case") << QStringList{"Error", "Error", "x"} << "-";
        QTest::newRow("unknown kind") << QStringList{"warning", "Warning", "x"} << "-";
        QTest::newRow("text missing") << QStringList{"information", "Information"} << "-";
        QTest::newRow("one too many") << QStringList{"error", "Error", "x", "y"} << "-";
        QTest::newRow("none") << QStringList{} << "-";
    }

    void arguments() {
        QFETCH(QStringList, args);
        QFETCH(QString, expected);
        const std::optional<ServiceMessage> m = parseServiceMessage(args);
        // Flattens the optional result so that refused and accepted rows share one comparison:
        // {"error", "Error", "x"} would become "e|Error|x", and no value becomes "-". Title and
        // text go in through one arg() call, so a "%3" inside a title would not be replaced by the
        // text.
        const QString got = m ? QStringLiteral("%1|%2|%3")
                                    .arg(m->error ? QLatin1Char('e') : QLatin1Char('i'))
                                    .arg(m->title, m->text)
                              : QStringLiteral("-");
        QCOMPARE(got, expected);
    }

    // The service program's title and text as given, its icon, one OK.
    void box_data() {
        QTest::addColumn<bool>("error");
        QTest::addColumn<int>("icon");
        QTest::newRow("information") << false << int(QMessageBox::Information);
        QTest::newRow("error") << true << int(QMessageBox::Critical);
    }

    void box() {
        QFETCH(bool, error);
        QFETCH(int, icon);
        // Has to exist before the box opens, because it answers the box and records what was
        // shown; the list is read right after the call returns.
        rostavel::test::DialogAnswers answers;
        // Title and text are the same for both rows, even with the title "Error" on the
        // information row, so the icon can only follow from the flag.
        rostavel::console::showTitledMessage(QStringLiteral("Error"),
                                             QStringLiteral("Service \"Rostavel\" failed"), error);
        QCOMPARE(answers.messages().size(), size_t(1));
        const rostavel::test::ShownDialog shown =
            answers.messages().front(); // a copy: messages() is a new list
        QCOMPARE(shown.title, QStringLiteral("Error"));
        QCOMPARE(shown.text, QStringLiteral("Service \"Rostavel\" failed"));
        QCOMPARE(int(shown.icon), icon);
        QCOMPARE(shown.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }

    // A display that does not answer: Qt ends the program, but the text
    // is printed first, on the stream the service program would use.
    void displayUnreachable_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("onStdout");
        QTest::newRow("information") << "information" << true;
        QTest::newRow("error") << "error" << false;
    }

    void displayUnreachable() {
        QFETCH(QString, kind);
        QFETCH(bool, onStdout);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // A socket path that cannot exist makes the connection fail even on a machine with a
        // working display. Only the child's copy of the environment is changed.
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral("unix:/nonexistent/rostavel:0"));
        const rostavel::test::ProgramRun run = rostavel::test::runProgram(
            QStringLiteral(ROSTAVEL_MESSAGE_BOX_EXE),
            {kind, QStringLiteral("Title"), QStringLiteral("Service installed successfully")}, env);
        // Qt aborts when its platform plugin cannot start, so the run ends by a signal and not
        // with an exit status.
        QCOMPARE(run.signal, SIGABRT);
        const QByteArray line = "Service installed successfully";
        // Standard output must match exactly: the text and one newline, or nothing at all for an
        // error.
        QCOMPARE(run.out, onStdout ? line + '\n' : QByteArray());
        // Standard error also carries Qt's own messages, so the text is looked for as one whole
        // line among them. It must be absent there in the information row, which proves that it is
        // printed on one stream only.
        QCOMPARE(run.err.split('\n').contains(line), !onStdout);
        QVERIFY2(run.err.contains("could not connect to display"), run.err.constData());
    }

    // One argument instead of three: the program reports its usage on standard error and ends by
    // itself with status 2, leaving standard output empty.
    void wrongArguments() {
        const rostavel::test::ProgramRun run = rostavel::test::runProgram(
            QStringLiteral(ROSTAVEL_MESSAGE_BOX_EXE), {QStringLiteral("information")});
        QCOMPARE(run.status, 2);
        QCOMPARE(run.out, QByteArray());
        QVERIFY(run.err.startsWith("Usage: rostavel-message-box information|error TITLE TEXT\n"));
    }
};

QTEST_MAIN(TestMessageBox)
#include "tst_message_box.moc"
