// ExcMagic.Log as installed: a root-owned link beside the executable into the
// service user's log folder. The real program runs as root (as an
// administrator runs "RostavelService CONSOLE") and writes a report of a
// handled exception and of a fatal signal; the link is followed once, but a
// link that the service's user put in place of the log file itself, or a
// link at the log's own path that neither root nor the running user made,
// is refused with a line on stderr, and the file it leads to stays as it was.
#include "tests/support/ServiceCopy.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <csignal>
#include <unistd.h>

using namespace rostavel;
using test::readFile;

namespace {

constexpr uid_t kServiceUser = 65534; // nobody, in the service user's place

enum class Layout { Installed, LinkInPlaceOfTheLog, LinkByAnotherUser };
enum class Trigger { HandledException, FatalSignal };

// The number of threads of the running copy `exe`; 0 while it runs none.
int threadsOf(const QString& exe) {
    const QStringList pids =
        QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs);
    for (const QString& pid : pids)
        if (QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) == exe)
            return int(QDir(QStringLiteral("/proc/%1/task").arg(pid))
                           .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                           .size());
    return 0;
}

} // namespace

Q_DECLARE_METATYPE(Layout)
Q_DECLARE_METATYPE(Trigger)

class TestExcMagic : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (::geteuid() != 0) {
            if (test::inCi())
                QFAIL("the crash log is checked as root runs the program");
            QSKIP("the crash log is checked as root runs the program");
        }
    }

    void reportGoesOnlyWhereTheInstalledLinkLeads_data() {
        QTest::addColumn<Layout>("layout");
        QTest::addColumn<Trigger>("trigger");
        for (const auto& [name, trigger] :
             {std::pair{"handled exception", Trigger::HandledException},
              std::pair{"fatal signal", Trigger::FatalSignal}}) {
            QTest::addRow("installed link, %s", name) << Layout::Installed << trigger;
            QTest::addRow("link in place of the log, %s", name)
                << Layout::LinkInPlaceOfTheLog << trigger;
            QTest::addRow("link by another user, %s", name) << Layout::LinkByAnotherUser << trigger;
        }
    }

    void reportGoesOnlyWhereTheInstalledLinkLeads() {
        QFETCH(Layout, layout);
        QFETCH(Trigger, trigger);
        test::ServiceCopy inst(QStringLiteral(ROSTAVEL_SERVICE_EXE));
        // The log folder belongs to the service's user; root's own file
        // lies elsewhere.
        const QString logs = inst.dir.file(QStringLiteral("logs"));
        const QString log = logs + QStringLiteral("/ExcMagic.Log");
        const QString victim = inst.dir.file(QStringLiteral("root-only"));
        const QByteArray victimText = "root's own\n";
        test::writeFile(victim, victimText);
        QVERIFY(QDir().mkpath(logs));
        QCOMPARE(::chown(QFile::encodeName(logs).constData(), kServiceUser, kServiceUser), 0);
        QVERIFY(QFile::link(log, inst.excLog));
        if (layout == Layout::LinkInPlaceOfTheLog)
            QVERIFY(QFile::link(victim, log));
        if (layout == Layout::LinkByAnotherUser)
            QCOMPARE(
                ::lchown(QFile::encodeName(inst.excLog).constData(), kServiceUser, kServiceUser),
                0);

        test::ProgramRun run;
        if (trigger == Trigger::HandledException) {
            // An unusable code page is reported as handled, then ends the start-up.
            QProcessEnvironment env = inst.env;
            env.insert(QStringLiteral("ROSTAVEL_CODEPAGE"), QStringLiteral("windows-9999"));
            run = test::runProgram(inst.exe, {QStringLiteral("CONSOLE")}, env);
            QCOMPARE(run.status, 78);
        } else {
            // Once its threads run, main has long installed the handlers.
            run = test::runUntil(
                inst.exe, {QStringLiteral("CONSOLE")}, inst.env,
                [&] { return threadsOf(inst.exe) >= 2; }, SIGSEGV);
            QCOMPARE(run.signal, SIGSEGV);
        }
        const QString err = QString::fromLocal8Bit(run.err);
        qInfo("stderr: %s", qPrintable(err));

        QCOMPARE(readFile(victim, test::kUnreadable), victimText);
        QVERIFY(QFileInfo(inst.excLog).isSymLink());
        switch (layout) {
        case Layout::Installed:
            QVERIFY2(QFileInfo(log).isFile() && !QFileInfo(log).isSymLink(), qPrintable(log));
            QVERIFY2(readFile(log).contains(trigger == Trigger::FatalSignal ? "SIGSEGV"
                                                                            : "CodePageError"),
                     readFile(log).left(400).constData());
            QVERIFY2(!err.contains(QLatin1String("crash report not written")), qPrintable(err));
            break;
        case Layout::LinkInPlaceOfTheLog:
            QVERIFY(QFileInfo(log).isSymLink());
            QVERIFY2(err.contains(QStringLiteral("<3>crash report not written: %1 is a symbolic "
                                                 "link, and a report is never written through "
                                                 "one")
                                      .arg(log)),
                     qPrintable(err));
            break;
        case Layout::LinkByAnotherUser:
            QVERIFY(!QFileInfo::exists(log));
            QVERIFY2(err.contains(QStringLiteral("<3>crash report not written: %1 is a symbolic "
                                                 "link that neither root nor this user made")
                                      .arg(inst.excLog)),
                     qPrintable(err));
            break;
        }
    }
};

QTEST_GUILESS_MAIN(TestExcMagic)
#include "tst_excmagic.moc"
