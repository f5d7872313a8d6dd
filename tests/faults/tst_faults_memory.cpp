// The memory of one whole import tick over a file of 1,000,000 lines: the
// file loaded, cut into lines and every line run against a real SQLite
// database. The process's peak grows by at most three times the file's size
// plus a few MB, and every line arrives.
#include "bench/WalWatch.h"
#include "service/TRostavel.h"
#include "tests/import/ImportFixture.h"
#include "tests/support/EventLogFile.h"
#include "tests/support/ProcessMemory.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

using namespace rostavel;

class TestFaultsMemory : public QObject {
    Q_OBJECT
private slots:
    void millionLineTick();
};

void TestFaultsMemory::millionLineTick() {
    constexpr int kLines = 1000000;
    test::TempDir dir;
    const test::EventLogToFile events(dir.file(QStringLiteral("events.log")));
    test::ImportDb db(test::Engine::SQLite, dir.path());
    QVERIFY2(db.ok(), qPrintable(db.error()));
    // As the reference schema sets it: without a write-ahead log every line
    // waits for the disk, and a million of them take a quarter of an hour.
    QVERIFY2(db.exec(QStringLiteral("PRAGMA journal_mode = WAL")), qPrintable(db.error()));
    const QString folder = dir.file(QStringLiteral("in"));
    QVERIFY(QDir().mkpath(folder));
    qint64 size = 0;
    {
        QByteArray content;
        content.reserve(80 * qsizetype(kLines));
        for (int i = 0; i < kLines; ++i)
            content += "E" + QByteArray::number(100000 + i) + ",B" + QByteArray::number(i) + ",D" +
                       QByteArray::number(i % 50) +
                       ",1234,Firstname,Lastname,Custom field one,Custom two,1\r\n";
        test::writeFile(folder + QStringLiteral("/big.csv"), content);
        size = content.size();
    } // the test's own copy is gone before measuring
    auto m = test::makeModule(db, QDateTime(QDate(2024, 2, 3), QTime(4, 5, 6)));
    m->Tavrellaath = QFile::encodeName(folder);

    QVERIFY2(test::resetPeak(), "cannot reset the peak memory figure");
    bench::WalWatch wal(dir.file(QStringLiteral("import.db")));
    const qint64 base = test::peakKib();
    QElapsedTimer clock;
    clock.start();
    m->ReadNextMessage();
    const qint64 growthKib = test::peakKib() - base;
    const qint64 limitKib = 3 * size / 1024 + 8 * 1024;
    // The largest the write-ahead log grew during the file (a measurement
    // for the README: the service empties the log after each file).
    const qint64 logBytes = wal.stop();
    qInfo("%s, one tick over %d lines (%lld bytes): peak growth %lld KiB (limit %lld KiB), "
          "log %lld KiB, %lld ms",
          test::wholeFileImport() ? "whole file" : "line by line", kLines, size, growthKib,
          limitKib, logBytes / 1024, qint64(clock.elapsed()));

    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("020324040506.old")});
    QCOMPARE(db.empCount(), kLines);
    const QByteArray log = test::readFile(events.file());
    QVERIFY2(log.contains("1000000 lines read, 1000000 employees inserted, 0 updated, 0 lines "
                          "failed, 50 departments created"),
             log.right(400).constData());
    QVERIFY2(growthKib < limitKib, "the tick took more memory than its target");
    // Whole, the log holds the file's changes until its one commit (about
    // 1.3 times the file); line by line, a checkpoint every 1,000 pages
    // keeps it near 4 MB.
    const qint64 logLimit = test::wholeFileImport() ? 2 * size : qint64{16} << 20;
    QVERIFY2(logBytes < logLimit,
             qPrintable(
                 QStringLiteral("the log grew to %1 bytes, over %2").arg(logBytes).arg(logLimit)));
}

QTEST_GUILESS_MAIN(TestFaultsMemory)
#include "tst_faults_memory.moc"
