// With "Disable Old Employees" on, each file is a full roster, and a roster
// is never overtaken: a waiting file that cannot be taken, whatever the
// reason, holds every file after it (across *.txt and *.csv), with one
// entry per file and cause and the status line saying so; once it can be
// taken, the files are imported in name order. With the option off the
// queue moves on. Links and special files named like a waiting file hold
// nothing.
#include "platform/servicehost/ServiceNotify.h"
#include "tests/import/ImportFixture.h"
#include "tests/import/ModuleLogs.h"
#include "tests/settings/Refusal.h"
#include "tests/support/FileHolder.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <utility>

using namespace rostavel;
using test::Engine;

namespace {

const QDateTime kTakenAt(QDate(2026, 12, 2), QTime(6, 14, 0));

enum class Cause { BeingWritten, OverSizeLimit, Immutable };

} // namespace

Q_DECLARE_METATYPE(Cause)

class TestRosterOrder : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { m_logs = std::make_unique<test::ModuleLogs>(m_logFolder.path()); }
    void init() { m_logs->clear(); }

    void olderRosterHoldsTheLaterOnes_data();
    void olderRosterHoldsTheLaterOnes();
    void linksAndSpecialFilesHoldNothing();

private:
    int entriesContaining(const QString& text) const {
        int n = 0;
        for (const test::EventEntry& e : m_logs->entries())
            n += e.text.contains(text);
        return n;
    }

    test::TempDir m_logFolder;
    std::unique_ptr<test::ModuleLogs> m_logs;
};

void TestRosterOrder::olderRosterHoldsTheLaterOnes_data() {
    QTest::addColumn<Cause>("cause");
    QTest::addColumn<bool>("disableEmp");
    QTest::newRow("being written") << Cause::BeingWritten << true;
    QTest::newRow("over the size limit") << Cause::OverSizeLimit << true;
    QTest::newRow("immutable") << Cause::Immutable << true;
    QTest::newRow("option off: the queue moves on") << Cause::OverSizeLimit << false;
}

// Monday's roster (1, 2, 3) cannot be taken yet; Tuesday's (1, 2, 4)
// waits behind it, although it is a *.csv and Monday's a *.txt. Once
// Monday's can be taken both are imported, Monday's first: 3 has left, 4
// is active.
void TestRosterOrder::olderRosterHoldsTheLaterOnes() {
    QFETCH(Cause, cause);
    QFETCH(bool, disableEmp);
    test::TempDir dir;
    ROSTAVEL_OPEN_IMPORT_DB(db, Engine::SQLite, dir.path());
    const QString folder = dir.file(QStringLiteral("in"));
    QVERIFY(QDir().mkdir(folder));
    const QString monday = folder + QStringLiteral("/staff_20261201.txt");
    const QString tuesday = folder + QStringLiteral("/staff_20261202.csv");
    // Monday's is the larger file, for the size limit's case.
    test::writeFile(monday, test::rosterLine(1) + test::rosterLine(2) +
                                test::rosterLine(3, "D1", "Lindqvist"));
    test::writeFile(tuesday, test::rosterLine(1) + test::rosterLine(2) + test::rosterLine(4));

    auto m = test::makeModule(db, kTakenAt);
    m->Tavrellaath = QFile::encodeName(folder);
    m->DisableEmp = disableEmp;
    std::unique_ptr<test::FileHolder> writer;
    std::optional<test::Immutable> frozen;
    switch (cause) {
    case Cause::BeingWritten:
        writer = std::make_unique<test::FileHolder>(monday, test::FileHolder::Writing);
        QVERIFY(writer->ok());
        break;
    case Cause::OverSizeLimit:
        m->Limits.maxFileBytes = QFileInfo(tuesday).size();
        break;
    case Cause::Immutable:
        frozen.emplace(monday);
        ROSTAVEL_REQUIRE(*frozen);
        break;
    }
    bool isMended = false;
    const auto mended = [&] {
        if (std::exchange(isMended, true))
            return;
        writer.reset();
        m->Limits.maxFileBytes = ImportLimits().maxFileBytes;
        frozen.reset();
    };
    auto mendAtEnd = qScopeGuard(mended);

    m->ReadNextMessage();
    m->ReadNextMessage(); // a second poll says nothing new
    if (!disableEmp) {
        QVERIFY(!QFileInfo::exists(tuesday));
        QCOMPARE(entriesContaining(QStringLiteral("Imports wait behind")), 0);
        return;
    }
    QVERIFY(QFileInfo::exists(monday));
    QVERIFY(QFileInfo::exists(tuesday));
    QCOMPARE(db.empCount(), 0);
    QCOMPARE(entriesContaining(QStringLiteral("Imports wait behind staff_20261201.txt (owner "
                                              "root) in the import folder ")),
             1);
    QCOMPARE(entriesContaining(QStringLiteral("the files after it wait rather than be undone by "
                                              "it later: staff_20261202.csv.")),
             1);
    QVERIFY2(servicehost::statusText(servicehost::CurrentState::Running)
                 .contains(QStringLiteral("not importing: staff_20261201.txt (owner root) cannot "
                                          "be taken; 1 file waits behind it (since 06:14)")),
             qPrintable(servicehost::statusText(servicehost::CurrentState::Running)));

    mended();
    m->ReadNextMessage();
    m->ReadNextMessage();
    QVERIFY(!QFileInfo::exists(monday));
    QVERIFY(!QFileInfo::exists(tuesday));
    QCOMPARE(entriesContaining(QStringLiteral("staff_20261201.txt in the import folder ") + folder +
                               QStringLiteral(" no longer holds the files after it")),
             1);
    QCOMPARE(db.empRows(QStringLiteral("3")).value(0).value(8), QStringLiteral("0"));
    QCOMPARE(db.empRows(QStringLiteral("4")).value(0).value(8), QStringLiteral("1"));
    QCOMPARE(db.activeCount(), 3);
}

// A link and a FIFO named like waiting files, before the roster in name
// order, are never taken and hold nothing.
void TestRosterOrder::linksAndSpecialFilesHoldNothing() {
    test::TempDir dir;
    ROSTAVEL_OPEN_IMPORT_DB(db, Engine::SQLite, dir.path());
    const QString folder = dir.file(QStringLiteral("in"));
    QVERIFY(QDir().mkdir(folder));
    const QString elsewhere = dir.file(QStringLiteral("elsewhere.csv"));
    test::writeFile(elsewhere, test::rosterLine(9));
    QVERIFY(QFile::link(elsewhere, folder + QStringLiteral("/a_link.csv")));
    QCOMPARE(::mkfifo(QFile::encodeName(folder + QStringLiteral("/a_fifo.txt")).constData(), 0644),
             0);
    test::writeFile(folder + QStringLiteral("/staff.csv"), test::rosterLine(1));
    auto m = test::makeModule(db, kTakenAt);
    m->Tavrellaath = QFile::encodeName(folder);
    m->DisableEmp = true;
    m->ReadNextMessage();
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/staff.csv")));
    QCOMPARE(db.activeCount(), 1);
    QCOMPARE(entriesContaining(QStringLiteral("Imports wait behind")), 0);
}

QTEST_GUILESS_MAIN(TestRosterOrder)
#include "tst_rosterorder.moc"
