// The file-system layer on real files in a temporary folder.
#include "platform/fs/DirectoryListing.h"
#include "platform/fs/FileLoad.h"
#include "platform/fs/LineSplit.h"
#include "platform/fs/Rename.h"
#include "platform/process/ComputerName.h"
#include "tests/support/FileHolder.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace rostavel;
using test::FileHolder;
using test::writeFile;

namespace {

// Exercises listing, name matching, line splitting, loading and renaming, plus reading the
// computer name, mostly against real kernel objects: FIFOs, links, folders and files held open by
// others. The helper here turns a Qt path into the bytes that both the tested functions and the
// direct system calls take. Table tests get their rows from the function of the same name ending
// in _data and run once per row. The class has no members, so tests share no state, and one that
// needs files builds its own temporary folder. Failures come back in three forms: an empty group
// from listing, a busy result from loading, and an FsError for the rest.
QByteArray enc(const QString& path) {
    return QFile::encodeName(path);
}

} // namespace

class TestFs : public QObject {
    Q_OBJECT
private slots:
    void pattern_data();
    void pattern();
    void listingTakesRegularFilesInNameOrder();
    void nameOrder_data();
    void nameOrder();
    void listingOfMissingOrUnreadableFolder();
    void splitLines_data();
    void splitLines();
    void loadsWholeFileWithLease();
    void writerHeldByAnotherProcess_data();
    void writerHeldByAnotherProcess();
    void loadRefusesWhatIsNotARegularFile();
    void loadNeverFollowsTheFilesLink();
    void loadReportsMissingFile();
    void renameNeverReplaces();
    void computerName_data();
    void computerName();
};

void TestFs::pattern_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<bool>("match");
    // The match is case-blind, must cover the whole name, and lets '*' stand for nothing:
    // "STAFF.TXT" and ".txt" fit "*.txt", while "a.txts" and "a.txt.old" do not.
    QTest::newRow("plain") << QByteArray("a.txt") << QByteArray("*.txt") << true;
    QTest::newRow("upper case") << QByteArray("STAFF.TXT") << QByteArray("*.txt") << true;
    QTest::newRow("mixed case") << QByteArray("b.CsV") << QByteArray("*.csv") << true;
    QTest::newRow("only the extension") << QByteArray(".txt") << QByteArray("*.txt") << true;
    QTest::newRow("done name") << QByteArray("staff.old1") << QByteArray("*.txt") << false;
    QTest::newRow("txt inside") << QByteArray("a.txt.old") << QByteArray("*.txt") << false;
    QTest::newRow("longer extension") << QByteArray("a.txts") << QByteArray("*.txt") << false;
    // A lone 0xE9 is not valid UTF-8, so this row passes only if names are matched as bytes,
    // without a decoding step that rejects or alters them.
    QTest::newRow("8-bit name") << QByteArray("\xe9t\xe9.csv") << QByteArray("*.csv") << true;
    QTest::newRow("question mark") << QByteArray("ab.csv") << QByteArray("a?.csv") << true;
}

void TestFs::pattern() {
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, pattern);
    QFETCH(bool, match);
    QCOMPARE(fs::matchesPattern(name, pattern), match);
}

void TestFs::listingTakesRegularFilesInNameOrder() {
    test::TempDir dir;
    // Created out of order on purpose. Only four names fit a pattern; "f.txt.old1" contains ".txt"
    // but does not end with it, and "staff" has no extension.
    const QStringList files{"b.txt",      "a.csv", "C.TXT", "d.Csv", "e.old", "020311090702.old",
                            "f.txt.old1", "staff"};
    for (const QString& f : files)
        writeFile(dir.file(f), "x");
    QVERIFY(QDir(dir.path()).mkdir("x.txt")); // a folder is never a waiting file
    // Its name fits "*.csv", so only the type check can keep it out. The mode is then set to 0, so
    // for a user other than root the folder cannot be opened either, and the listing must still
    // succeed.
    QVERIFY(QDir(dir.path()).mkdir("hidden.csv"));
    QCOMPARE(::chmod(enc(dir.file("hidden.csv")).constData(), 0), 0);
    // A FIFO whose name fits a pattern: neither a regular file nor a link, so it must appear in no
    // group and not among the links.
    QCOMPARE(::mkfifo(enc(dir.file("pipe.csv")).constData(), 0600), 0);
    QVERIFY(QFile::link(dir.file("b.txt"), dir.file("link.txt")));    // leads to a file
    QVERIFY(QFile::link(dir.file("x.txt"), dir.file("dirlink.txt"))); // leads to a folder
    QVERIFY(QFile::link(dir.file("gone"), dir.file("dangling.csv"))); // leads nowhere

    QByteArrayList links;
    // One group comes back per pattern, in the order the patterns are given, so index 0 holds the
    // "*.txt" names and index 1 the "*.csv" names.
    const QList<QByteArrayList> groups =
        fs::listFiles(enc(dir.path()), {QByteArray("*.txt"), QByteArray("*.csv")}, nullptr, &links);
    QCOMPARE(groups.size(), 2);

    // Name order, whatever order the folder keeps. Links are never waiting
    // files, whatever they lead to; they are reported apart.
    QCOMPARE(groups[0], (QByteArrayList{"b.txt", "C.TXT"}));
    QCOMPARE(groups[1], (QByteArrayList{"a.csv", "d.Csv"}));
    // Links from both patterns share one sorted list, and a link is listed even when its target
    // does not exist.
    QCOMPARE(links, (QByteArrayList{"dangling.csv", "dirlink.txt", "link.txt"}));

    // The folder's own path may be a link: it is followed.
    const QString via = dir.file("via");
    // The link lies inside the folder it points to, but "via" fits neither pattern, so the second
    // listing must equal the first.
    QVERIFY(QFile::link(dir.path(), via));
    QCOMPARE(fs::listFiles(enc(via), {QByteArray("*.txt"), QByteArray("*.csv")}), groups);
}

// Pairs in the order they are taken: the first of each before the second.
void TestFs::nameOrder_data() {
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::newRow("dated exports")
        << QByteArray("staff_20261201.csv") << QByteArray("staff_20261208.csv");
    // Compared character by character, '1' comes before '9', so 10 precedes 9.
    QTest::newRow("no numeric reading") << QByteArray("staff_10.csv") << QByteArray("staff_9.csv");
    QTest::newRow("case-blind") << QByteArray("apple.csv") << QByteArray("Banana.csv");
    // '_' (0x5F) lies between 'B' (0x42) and 'b' (0x62). Folding to upper case puts "ab" first;
    // folding to lower case would put "a_b" first and fail this row.
    QTest::newRow("letters before '_' once upper case")
        << QByteArray("ab.csv") << QByteArray("a_b.csv");
    QTest::newRow("prefix first") << QByteArray("staff.csv") << QByteArray("staff.csv.csv");
    // The case-blind comparison ties here, and the raw bytes decide: 'A' (0x41) before 'a' (0x61).
    // Without this second step the two names would have no fixed order.
    QTest::newRow("equal but for case: bytes") << QByteArray("A.csv") << QByteArray("a.csv");
    // Bytes must compare as unsigned: 0xE9 is 233, above 'z' (122), but as a signed char it would
    // be negative and sort first.
    QTest::newRow("8-bit after ASCII") << QByteArray("z.csv") << QByteArray("\xe9.csv");
}

void TestFs::nameOrder() {
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    // Checked both ways, since a comparison that is true in both directions is no valid order for
    // sorting.
    QVERIFY(fs::nameOrderLess(first, second));
    QVERIFY(!fs::nameOrderLess(second, first));

    // Through a real folder, made in the reverse order: what readdir keeps
    // (hash order on ext4) never decides.
    test::TempDir dir;
    for (const QByteArray& name : {second, first}) { // bytes as they are, not through QString
        // O_EXCL makes the open fail if the name already exists, so on a file system that ignores
        // case the "A.csv" and "a.csv" row stops here instead of listing one file.
        const int fd = ::open((enc(dir.path()) + '/' + name).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
    }
    QCOMPARE(fs::listFiles(enc(dir.path()), {QByteArray("*.csv")})[0],
             (QByteArrayList{first, second}));
}

void TestFs::listingOfMissingOrUnreadableFolder() {
    test::TempDir dir;
    // Taking [0] relies on a group being returned for the pattern even when the folder cannot be
    // read; the result is an empty group, not an exception.
    QVERIFY(fs::listFiles(enc(dir.file("missing")), {"*.txt"})[0].isEmpty());
    writeFile(dir.file("plain.txt"), "x");
    QVERIFY(fs::listFiles(enc(dir.file("plain.txt")), {"*.txt"})[0].isEmpty()); // not a folder
    // Opening a FIFO for reading normally waits for a writer, and none exists here, so a plain
    // open would hang the test.
    QCOMPARE(::mkfifo(enc(dir.file("fifo")).constData(), 0600), 0);
    QVERIFY(fs::listFiles(enc(dir.file("fifo")), {"*.txt"})[0].isEmpty()); // never blocks
}

void TestFs::splitLines_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArrayList>("lines");
    using L = QByteArrayList;
    QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << L{"a", "b"};
    QTest::newRow("LF") << QByteArray("a\nb\n") << L{"a", "b"};
    QTest::newRow("CR") << QByteArray("a\rb\r") << L{"a", "b"};
    QTest::newRow("last line without break") << QByteArray("a\nb") << L{"a", "b"};
    QTest::newRow("mixed breaks") << QByteArray("a\rb\nc\r\nd") << L{"a", "b", "c", "d"};
    QTest::newRow("LF CR is two breaks") << QByteArray("a\n\rb") << L{"a", "", "b"};
    QTest::newRow("two breaks make an empty line") << QByteArray("a\n\nb") << L{"a", "", "b"};
    QTest::newRow("blank line kept") << QByteArray("a\n  \nb") << L{"a", "  ", "b"};
    // No text gives no lines, whereas the next row's single break gives one empty line: a break
    // ends a line, it does not start another.
    QTest::newRow("empty") << QByteArray() << L{};
    QTest::newRow("only a break") << QByteArray("\r\n") << L{""};
    // The length is passed because the constructor would otherwise stop at the NUL itself. Of the
    // 7 bytes only "a\nb" counts, and "b" is kept although no break follows it.
    QTest::newRow("NUL ends the text") << QByteArray("a\nb\0c\nd", 7) << L{"a", "b"};
    QTest::newRow("NUL first") << QByteArray("\0a\n", 3) << L{};
    // The literal is cut in two because 'a' is a hex digit and would be read as part of the \xbf
    // escape.
    QTest::newRow("byte-order mark belongs to the line") << QByteArray("\xef\xbb\xbf"
                                                                       "a\n")
                                                         << L{"\xef\xbb\xbf"
                                                              "a"};
    QTest::newRow("CR at the very end after CR LF") << QByteArray("a\r\n\r") << L{"a", ""};
}

void TestFs::splitLines() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArrayList, lines);
    QCOMPARE(fs::splitLines(text), lines);
}

void TestFs::loadsWholeFileWithLease() {
    test::TempDir dir;
    QByteArray bytes;
    // All 256 byte values, repeated to 256,000 bytes, so a load that stops at NUL, converts line
    // breaks or drops a later chunk is noticed.
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    bytes = bytes.repeated(1000); // larger than one read
    writeFile(dir.file("a.csv"), bytes);
    // std::get throws if the result is a busy one, so a load that is wrongly refused fails the
    // test here.
    const fs::LoadedFile loaded =
        std::get<fs::LoadedFile>(fs::loadUnlessBeingWritten(enc(dir.file("a.csv"))));
    QCOMPARE(loaded.bytes, bytes);
    QCOMPARE(loaded.check, fs::WriterCheck::Lease); // root, local file system
    // The lease is gone: a writer opens at once.
    const int w = ::open(enc(dir.file("a.csv")).constData(), O_WRONLY | O_NONBLOCK);
    QVERIFY(w >= 0);
    ::close(w);
    QCOMPARE(
        std::get<fs::LoadedFile>(fs::loadUnlessBeingWritten(enc(dir.file("a.csv")), false)).bytes,
        bytes);
}

void TestFs::writerHeldByAnotherProcess_data() {
    QTest::addColumn<bool>("tryLease");
    QTest::newRow("lease") << true;
    QTest::newRow("fallback without lease") << false;
}

void TestFs::writerHeldByAnotherProcess() {
    QFETCH(bool, tryLease);
    test::TempDir dir;
    writeFile(dir.file("a.csv"), "1,2\n");
    const QByteArray path = enc(dir.file("a.csv"));
    {
        // The inner block ends the reader's life before the writer starts, so the busy result
        // below can only come from the writer.
        FileHolder reader(dir.file("a.csv"), FileHolder::Reading); // readers never stop a load
        QVERIFY(reader.ok());
        QCOMPARE(std::get<fs::LoadedFile>(fs::loadUnlessBeingWritten(path, tryLease)).bytes,
                 QByteArray("1,2\n"));
    }
    FileHolder writer(dir.file("a.csv"), FileHolder::Writing);
    QVERIFY(writer.ok());
    // A writer is an expected state and is returned as a value; FsError is kept for paths that
    // cannot be loaded at all.
    const fs::LoadResult busy = fs::loadUnlessBeingWritten(path, tryLease);
    QVERIFY2(std::holds_alternative<fs::FileBusy>(busy), "a file open for writing was loaded");
    const fs::FileBusy& why = std::get<fs::FileBusy>(busy);
    QVERIFY(!why.settling);
    QVERIFY2(why.message.contains("open for writing by another process"), qPrintable(why.message));
    QVERIFY(why.message.contains(dir.file("a.csv")));
    writer.close();
    // The same path loads once the writer has closed, so the busy answer is not remembered.
    QCOMPARE(std::get<fs::LoadedFile>(fs::loadUnlessBeingWritten(path, tryLease)).bytes,
             QByteArray("1,2\n"));
}

void TestFs::loadRefusesWhatIsNotARegularFile() {
    test::TempDir dir;
    QCOMPARE(::mkfifo(enc(dir.file("staff.csv")).constData(), 0600), 0);
    QVERIFY(QDir(dir.path()).mkdir("x.txt"));
    for (const char* name : {"staff.csv", "x.txt"}) {
        // QFAIL records the failure and leaves the function, so a load that returns normally
        // cannot pass. Only FsError is caught; another exception type also fails the test.
        try {
            fs::loadUnlessBeingWritten(enc(dir.file(name))); // a FIFO must not block
            QFAIL("loaded something that is not a regular file");
        } catch (const fs::FsError& e) {
            QVERIFY2(e.message().contains(name), qPrintable(e.message()));
        }
    }
}

// The file's own name is never followed when it is a link (also one made
// after the listing); the folder part of the path may be a link.
void TestFs::loadNeverFollowsTheFilesLink() {
    test::TempDir dir;
    writeFile(dir.file("secret.txt"), "1,2\n");
    QVERIFY(QFile::link(dir.file("secret.txt"), dir.file("link.csv")));
    // Both ways of detecting a writer must refuse the link.
    for (const bool tryLease : {true, false}) {
        try {
            fs::loadUnlessBeingWritten(enc(dir.file("link.csv")), tryLease);
            QFAIL("loaded a file through a link");
        } catch (const fs::FsError& e) {
            QVERIFY2(e.message().contains("symbolic link"), qPrintable(e.message()));
        }
    }
    // Here the link is a folder in the middle of the path and the last name is a regular file, so
    // the load must succeed.
    QVERIFY(QFile::link(dir.path(), dir.file("via")));
    QCOMPARE(
        std::get<fs::LoadedFile>(fs::loadUnlessBeingWritten(enc(dir.file("via/secret.txt")))).bytes,
        QByteArray("1,2\n"));
}

void TestFs::loadReportsMissingFile() {
    test::TempDir dir;
    try {
        fs::loadUnlessBeingWritten(enc(dir.file("gone.csv")));
        QFAIL("loaded a missing file");
    } catch (const fs::FsError& e) {
        QCOMPARE(e.systemError(), ENOENT);
        QVERIFY(e.message().contains(dir.file("gone.csv")));
        QVERIFY2(e.message().contains("No such file"), qPrintable(e.message()));
    }
}

void TestFs::renameNeverReplaces() {
    test::TempDir dir;
    writeFile(dir.file("a.csv"), "new");
    writeFile(dir.file("a.old1"), "done before");
    try {
        // The three renames build on each other: this one must leave both files as they were, the
        // next moves a.csv away, and the last then finds no source.
        fs::renameNoReplace(enc(dir.file("a.csv")), enc(dir.file("a.old1")));
        QFAIL("replaced an existing file");
    } catch (const fs::FsError& e) {
        QCOMPARE(e.systemError(), EEXIST);
    }
    QCOMPARE(test::readFile(dir.file("a.old1")), QByteArray("done before"));
    QVERIFY(QFile::exists(dir.file("a.csv")));

    fs::renameNoReplace(enc(dir.file("a.csv")), enc(dir.file("a.old2")));
    QVERIFY(!QFile::exists(dir.file("a.csv")));
    QVERIFY(QFile::exists(dir.file("a.old2")));

    try {
        fs::renameNoReplace(enc(dir.file("a.csv")), enc(dir.file("a.old3")));
        QFAIL("renamed a file that is gone");
    } catch (const fs::FsError& e) {
        QCOMPARE(e.systemError(), ENOENT);
    }
}

// The name comes from the system: set to known names in a UTS namespace of a
// child's own (root only), the shortest and the longest the kernel takes.
void TestFs::computerName_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("short") << QByteArray("h");
    // 41 bytes in the first piece and 23 in the second make 64, the longest host name Linux
    // accepts.
    QTest::newRow("longest (64 bytes)") << QByteArray("ws-0123456789-abcdefghijklmnopqrstuvwxyz-"
                                                      "ABCDEFGHIJKLMNOPQRSTUVW");
}

void TestFs::computerName() {
    QFETCH(QByteArray, name);
    // Creating a UTS namespace and setting the host name need privileges. In CI a missing
    // privilege is a failure, so the test cannot be skipped there unnoticed.
    if (::geteuid() != 0) {
        if (test::inCi())
            QFAIL("setting the computer name needs root");
        QSKIP("setting the computer name needs root");
    }
    int fds[2];
    QVERIFY(::pipe(fds) == 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::close(fds[0]);
        // The namespace must come first, or sethostname would rename the real machine. The child
        // leaves by _exit so that it neither runs the parent's exit handlers nor carries on with
        // the test; it reports through its exit code, 2 for the set-up and 3 for the write.
        if (::unshare(CLONE_NEWUTS) != 0 ||
            ::sethostname(name.constData(), size_t(name.size())) != 0)
            ::_exit(2);
        const QByteArray seen = process::computerName();
        const bool written = ::write(fds[1], seen.constData(), size_t(seen.size())) == seen.size();
        ::_exit(written ? 0 : 3);
    }
    ::close(fds[1]);
    QByteArray seen;
    char buffer[512];
    ssize_t n;
    // Reading ends only when no write end is open, which is why the parent closes its own copy
    // first; otherwise this loop would never finish.
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        seen.append(buffer, n);
    ::close(fds[0]);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    // Checked before the name, so a failed set-up is reported as such and not as a wrong name.
    QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the child could not set the name");
    QCOMPARE(seen, name);
}

QTEST_GUILESS_MAIN(TestFs)
#include "tst_fs.moc"
