// The summary entry in a real journal: a systemd-journald of its own, in a
// private mount namespace (its sockets and its volatile store on tmpfs, so
// the machine's journal is never touched), receives the entry that a child
// writes through the event log, and journalctl finds it by file name and by
// MESSAGE_ID with every field; and with no journald at all, the entries
// reach stderr. Needs root (mount namespaces).
#include "platform/eventlog/EventLog.h"
#include "service/report/ImportSummary.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <unistd.h>

using namespace rostavel;

namespace {

// The child's part: the summary of one file and an entry about another.
int logEntries() {
    eventlog::useFile({}); // the journal, whatever file the parent's tests chose
    ImportSummary s;
    s.fileName = "staff.csv";
    s.doneName = "121526080843.old";
    s.linesRead = 4;
    s.inserted = 2;
    s.updated = 1;
    s.failed = 1;
    s.departmentsCreated = 1;
    s.elapsedMs = 21;
    s.reportName = "121526080843.old.failed";
    eventlog::information(QStringLiteral("RostavelService"), s.text(), s.fields());
    eventlog::error(QStringLiteral("RostavelService"), QStringLiteral("about another file"),
                    fileFields("other.csv"));
    return 0;
}

// Starts journald in a fresh mount namespace, runs this program's child
// part against it, then prints what journalctl finds for each filter, one
// block per filter separated by a line "--".
const char kScript[] = R"(set -e
for d in /run/systemd /run/log /var/log/journal; do
  mkdir -p "$d"; mount -n -t tmpfs -o mode=0755,size=32m rostavel-journal "$d"
done
/lib/systemd/systemd-journald &
journald=$!
trap 'kill $journald' EXIT
# Until its socket is there; a journald that ended ends the script (set -e).
until [ -S /run/systemd/journal/socket ]; do kill -0 $journald; sleep 0.05; done
"$0" --log-entries
journalctl --sync
journalctl --no-pager -o json -t RostavelService ROSTAVEL_FILE=staff.csv
echo --
journalctl --no-pager -o json MESSAGE_ID=8c31f414b2934b85aabef89a068a4015
)";

// No journald at all: /run/systemd is an empty tmpfs, so nothing listens
// where the journal's socket would be.
const char kNoJournalScript[] = R"(set -e
mount -n -t tmpfs -o mode=0755,size=1m rostavel-no-journal /run/systemd
"$0" --log-entries
)";

// Runs a script in a private mount namespace, with this program as its $0.
test::ProgramRun runUnshared(const char* script) {
    return test::runProgram(QStringLiteral("unshare"),
                            {QStringLiteral("--mount"), QStringLiteral("--propagation"),
                             QStringLiteral("private"), QStringLiteral("sh"), QStringLiteral("-c"),
                             QString::fromLatin1(script), QCoreApplication::applicationFilePath()});
}

void requireRoot() {
    if (::geteuid() != 0) {
        if (test::inCi())
            QFAIL("the journal test starts a journald of its own and runs as root");
        QSKIP("the journal test starts a journald of its own and runs as root");
    }
}

} // namespace

class TestJournal : public QObject {
    Q_OBJECT
private slots:
    void summaryIsFoundByFileAndMessageId() {
        requireRoot();
        const test::ProgramRun run = runUnshared(kScript);
        QVERIFY2(run.status == 0, run.err.constData());

        const QList<QByteArray> blocks = run.out.split('\n');
        QList<QJsonObject> byFile;
        QList<QJsonObject> byId;
        bool second = false;
        for (const QByteArray& line : blocks) {
            if (line == "--") {
                second = true;
                continue;
            }
            if (line.trimmed().isEmpty())
                continue;
            (second ? byId : byFile) << QJsonDocument::fromJson(line).object();
        }
        QCOMPARE(byFile.size(), 1); // the other file's entry is not found
        QCOMPARE(byId.size(), 1);
        const QJsonObject e = byFile[0];
        QCOMPARE(e.value("MESSAGE").toString(),
                 QStringLiteral("Imported staff.csv as 121526080843.old: 4 lines read, 2 employees "
                                "inserted, 1 updated, 1 lines failed, 1 departments created, "
                                "0.021 s; failed lines in 121526080843.old.failed"));
        QCOMPARE(e.value("PRIORITY").toString(), QStringLiteral("6"));
        QCOMPARE(e.value("ROSTAVEL_DONE_NAME").toString(), QStringLiteral("121526080843.old"));
        QCOMPARE(e.value("ROSTAVEL_FAILED").toString(), QStringLiteral("1"));
        QCOMPARE(e.value("ROSTAVEL_LINES_READ").toString(), QStringLiteral("4"));
        QCOMPARE(e.value("ROSTAVEL_REPORT").toString(), QStringLiteral("121526080843.old.failed"));
        QCOMPARE(byId[0].value("__CURSOR"), e.value("__CURSOR"));
    }

    // Without a journal the entries reach stderr, fields and all, rather
    // than being dropped.
    void withoutAJournalEntriesGoToStderr() {
        requireRoot();
        const test::ProgramRun run = runUnshared(kNoJournalScript);
        QVERIFY2(run.status == 0, run.err.constData());
        QVERIFY2(run.err.contains("Imported staff.csv as 121526080843.old: 4 lines read"),
                 run.err.constData());
        QVERIFY2(run.err.contains("ROSTAVEL_DONE_NAME=121526080843.old"), run.err.constData());
        QVERIFY2(run.err.contains("about another file"), run.err.constData());
    }
};

int main(int argc, char** argv) {
    if (argc == 2 && qstrcmp(argv[1], "--log-entries") == 0)
        return logEntries();
    QCoreApplication app(argc, argv);
    TestJournal test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_journal.moc"
