// Who may read a failed-lines report, tried as each account of a real
// deployment: the HR feed account that wrote the file, the service's own
// account that writes the report, an operator of a group given the folder,
// and a user given nothing. Each runs as a process of its own user and
// groups, in the import folder layouts the README gives (the service's
// group on the folder, or an access control list), so the kernel itself
// decides. The rule: whoever may read the done file may read its report,
// and nobody else.
#include "platform/fs/Folder.h"
#include "service/cycle/InProgressRecord.h"
#include "service/report/FailedLinesReport.h"
#include "tests/support/TestEnvironment.h"

#include <QFile>
#include <QProcess>
#include <QTest>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace rostavel;

namespace {

// Accounts by number only: the kernel needs no names to decide.
struct Account {
    uid_t uid;
    gid_t gid;
    gid_t extraGroup; // 0: none
};
const Account kFeed{61001, 61001, 0};
const Account kService{61002, 61002, 0};
const gid_t kOperatorsGroup = 61100;
const Account kOperator{61003, 61003, kOperatorsGroup};
const Account kStranger{61004, 61004, 0};

const QByteArray kDoneName = "121526080843.old";

// Runs `work` in a child process as `who` (umask 027, as a careful
// account has it) and returns its exit status, or -1.
int runAs(const Account& who, const std::function<int()>& work) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const gid_t groups[] = {who.extraGroup};
        if (::setgroups(who.extraGroup ? 1 : 0, groups) != 0 || ::setgid(who.gid) != 0 ||
            ::setuid(who.uid) != 0)
            ::_exit(100);
        ::umask(027);
        ::_exit(work());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

bool canRead(const Account& who, const QByteArray& path) {
    return runAs(who, [&] {
               const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW);
               return fd >= 0 ? 0 : 1;
           }) == 0;
}

bool setfacl(const QStringList& arguments) {
    return QProcess::execute(QStringLiteral("setfacl"), arguments) == 0;
}

} // namespace

class TestReportReaders : public QObject {
    Q_OBJECT
private slots:
    void reportHasTheDoneFilesReaders_data() {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<bool>("operatorReads"); // the layout gives the operators' group the files
        // README: install -d -o hrfeed -g rostavel-svc -m 2770 FOLDER
        QTest::newRow("service's group on the folder") << QStringLiteral("group") << false;
        // README: setfacl -m u:rostavel-svc:rwx -m d:u:rostavel-svc:rw FOLDER
        QTest::newRow("access control list") << QStringLiteral("acl") << false;
        // The same, with a group of operators given read on every new file.
        QTest::newRow("access control list with operators")
            << QStringLiteral("acl+operators") << true;
    }
    void reportHasTheDoneFilesReaders() {
        QFETCH(QString, layout);
        QFETCH(bool, operatorReads);
        if (::geteuid() != 0) {
            if (test::inCi())
                QFAIL("the report's readers are tried as other users, which needs root");
            QSKIP("the report's readers are tried as other users, which needs root");
        }
        test::TempDir dir;
        QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        const QByteArray folder = QFile::encodeName(dir.file(QStringLiteral("import")));
        // Every layout here lets others pass through the folder (x), so
        // that what the stranger may read is decided by each file alone.
        QCOMPARE(::mkdir(folder.constData(), 0751), 0);
        if (layout == QLatin1String("group")) {
            QCOMPARE(::chown(folder.constData(), kFeed.uid, kService.gid), 0);
            QCOMPARE(::chmod(folder.constData(), 02771), 0);
        } else {
            QCOMPARE(::chown(folder.constData(), kFeed.uid, kFeed.gid), 0);
            QStringList acl{QStringLiteral("-m"), QStringLiteral("u:%1:rwx").arg(kService.uid),
                            QStringLiteral("-m"), QStringLiteral("d:u:%1:rw").arg(kService.uid)};
            if (operatorReads)
                acl << QStringLiteral("-m") << QStringLiteral("g:%1:rx").arg(kOperatorsGroup)
                    << QStringLiteral("-m") << QStringLiteral("d:g:%1:r").arg(kOperatorsGroup);
            QVERIFY2(setfacl(acl << QString::fromLocal8Bit(folder)), "setfacl (package acl)");
        }

        // The feed delivers the file (here straight under its done name:
        // the service's rename keeps the file's owner and access).
        const QByteArray done = folder + '/' + kDoneName;
        QCOMPARE(runAs(kFeed,
                       [&] {
                           const int fd =
                               ::open(done.constData(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                           return fd >= 0 && ::write(fd, "1,B,D,1,F,L,,,1\n", 16) == 16 ? 0 : 1;
                       }),
                 0);
        // The service writes the report, as its own user.
        QCOMPARE(runAs(kService,
                       [&] {
                           FailedLinesReport report("staff.csv", kDoneName);
                           report.add({1, "1,B,D,1,F,L,,,1", "1", FailedStep::EmployeeInsert,
                                       QStringLiteral("refused")});
                           try {
                               report.write(fs::Folder::open(folder), kRecordTempPrefix);
                           } catch (...) {
                               return 1;
                           }
                           return 0;
                       }),
                 0);
        const QByteArray report = done + ".failed";
        QVERIFY(QFile::exists(QString::fromLocal8Bit(report)));

        QVERIFY2(canRead(kFeed, report), "the feed account cannot read the report of its file");
        QVERIFY(canRead(kService, report));
        QCOMPARE(canRead(kOperator, done), operatorReads);
        QCOMPARE(canRead(kOperator, report), operatorReads);
        QVERIFY(!canRead(kStranger, done));
        QVERIFY2(!canRead(kStranger, report), "a user who may not read the file reads its report");
        // Only the service writes it.
        QVERIFY(runAs(kFeed, [&] { return ::open(report.constData(), O_WRONLY) >= 0 ? 0 : 1; }) ==
                1);
    }
};

QTEST_GUILESS_MAIN(TestReportReaders)
#include "tst_reportreaders.moc"
