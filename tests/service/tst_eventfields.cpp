// Entry fields besides the text, through the two sinks a test can read
// without a journal: the file (ROSTAVEL_EVENTLOG_FILE) and stderr.
#include "platform/eventlog/EventLog.h"
#include "tests/support/EventLogFile.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QFile>
#include <QTest>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

using namespace rostavel;

// Each test sends entries to a file of its own, ends the redirection and only then compares what
// was written.
class TestEventFields : public QObject {
    Q_OBJECT
private slots:
    void fileSinkCarriesFields() {
        test::TempDir dir;
        const QString log = dir.file(QStringLiteral("events.log"));
        // Held in an optional so that reset() can end it before the file is read, while the folder
        // still exists.
        auto events = std::make_optional<test::EventLogToFile>(log);
        // The text and two of the values hold real tabs, newlines or backslashes, which would
        // break the line format if written raw. The last three names must not reach the file: one
        // is lower case, one starts with an underscore, and one is PRIORITY.
        eventlog::information(QStringLiteral("RostavelService"),
                              QStringLiteral("Imported a\tb.csv\nnext \\ line"),
                              {{"MESSAGE_ID", "8c31f414b2934b85aabef89a068a4015"},
                               {"ROSTAVEL_FILE", "a\tb.csv"},
                               {"ROSTAVEL_DONE_NAME", "x\\y\n.old"},
                               {"lower_case", "dropped"},
                               {"_TRUSTED", "dropped"},
                               {"PRIORITY", "dropped"}});
        eventlog::error(QStringLiteral("RostavelService"), QStringLiteral("no fields"));
        events.reset(); // the entries are all written

        const QList<test::EventEntry> entries = test::readEventLog(log);
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[0].type, QStringLiteral("Information"));
        QCOMPARE(entries[0].text, QStringLiteral("Imported a\tb.csv\nnext \\ line"));
        // Comparing the whole map also proves that the dropped names are absent. It can't show the
        // order of the fields, since QMap sorts by key.
        QCOMPARE(entries[0].fields,
                 (QMap<QByteArray, QByteArray>{{"MESSAGE_ID", "8c31f414b2934b85aabef89a068a4015"},
                                               {"ROSTAVEL_FILE", "a\tb.csv"},
                                               {"ROSTAVEL_DONE_NAME", "x\\y\n.old"}}));
        QCOMPARE(entries[1].text, QStringLiteral("no fields"));
        QVERIFY(entries[1].fields.isEmpty());
        // Counts raw bytes, before any unescaping: the newline in the text and the one in
        // ROSTAVEL_DONE_NAME would make it 4 if they were written unescaped.
        QCOMPARE(test::readFile(log).count('\n'), 2); // one line per entry
    }

    void stderrShowsFields() {
        test::TempDir dir;
        const QString out = dir.file(QStringLiteral("stderr.txt"));
        // Keeps the real stderr open under another descriptor, so that it can be put back after
        // the capture.
        const int saved = ::dup(STDERR_FILENO);
        const int fd = ::open(QFile::encodeName(out).constData(), O_WRONLY | O_CREAT, 0600);
        // Checked before stderr is replaced, because a failed check returns at once and would skip
        // the restoring.
        QVERIFY(fd >= 0);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
        eventlog::useStderr(true);
        eventlog::information(QStringLiteral("RostavelService"), QStringLiteral("Imported x"),
                              {{"ROSTAVEL_FILE", "staff.csv"}, {"ROSTAVEL_FAILED", "2"}});
        eventlog::useStderr(false);
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        // Compared only after stderr is restored, so a failure here can't leave it redirected. The
        // fields must appear in the order given: sorted by name, ROSTAVEL_FAILED would come before
        // ROSTAVEL_FILE.
        QCOMPARE(test::readFile(out, test::kUnreadable),
                 QByteArray("<6>RostavelService: Imported x\n"
                            "<6>RostavelService:     ROSTAVEL_FILE=staff.csv\n"
                            "<6>RostavelService:     ROSTAVEL_FAILED=2\n"));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestEventFields)
#include "tst_eventfields.moc"
