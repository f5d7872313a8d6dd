// The Debian package on this machine, as an administrator meets it: cpack
// builds it from this build tree, dpkg -i installs it, the installed files,
// owners and modes are checked, the settings folder is written through the
// paths.ini link by an operator (a member of the group) and refused to
// anyone else, then dpkg -r and dpkg --purge take it away again and the
// machine is as it was. Once where no system manager runs (registration is
// skipped) and once where /run/systemd/system exists but no manager answers
// (registration fails; the install must not).
//
// It changes the real system (a group, a dpkg statoverride, /opt/rostavel,
// /usr/share), so it refuses to run where Rostavel is installed already.
#include "platform/profile/ProfileFile.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kPrefix = QStringLiteral("/opt/rostavel");
const QString kGroup = QStringLiteral("rostavel");
const QString kKeyStore = QStringLiteral("/etc/rostavel");
const QString kUnit = QStringLiteral("/etc/systemd/system/Rostavel.service");

// A command's run, its output as text.
struct Run {
    int status = -1;
    QString out;
    QString err;
};

Run run(const QString& program, const QStringList& args, const QByteArray& input = {}) {
    const rostavel::test::ProgramRun r = rostavel::test::runProgram(
        program, args, QProcessEnvironment::systemEnvironment(), input, 300000);
    return {r.status, QString::fromLocal8Bit(r.out), QString::fromLocal8Bit(r.err)};
}

bool groupExists() {
    return ::getgrnam(kGroup.toLocal8Bit().constData()) != nullptr;
}

bool packageInstalled() {
    const Run r =
        run(QStringLiteral("dpkg-query"),
            {QStringLiteral("-W"), QStringLiteral("-f=${Status}"), QStringLiteral("rostavel")});
    return r.status == 0 && r.out.contains(QStringLiteral("installed"));
}

// "type mode owner:group" of a path, without following a link.
QString describe(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("missing");
    const char* type = S_ISDIR(st.st_mode) ? "dir" : S_ISLNK(st.st_mode) ? "link" : "file";
    const group* g = ::getgrgid(st.st_gid);
    return QStringLiteral("%1 %2 %3:%4")
        .arg(QLatin1String(type))
        .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'))
        .arg(st.st_uid == 0 ? QStringLiteral("root") : QString::number(st.st_uid))
        .arg(g ? QString::fromLocal8Bit(g->gr_name) : QString::number(st.st_gid));
}

// A command as the user nobody: with the operators' group as a
// supplementary group, or with no group but nogroup.
Run asNobody(bool operatorMember, const QStringList& command) {
    QString groups = QStringLiteral("65534");
    if (operatorMember)
        groups += QLatin1Char(',') + QString::number(::getgrnam("rostavel")->gr_gid);
    return run(QStringLiteral("setpriv"),
               QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                           QStringLiteral("--groups=") + groups, QStringLiteral("--inh-caps=-all"),
                           QStringLiteral("--")} +
                   command);
}

} // namespace

class TestPackage : public QObject {
    Q_OBJECT
    rostavel::test::TempDir m_work;
    QString m_deb;
    QString m_writer; // a copy of this program that nobody may run
    bool m_groupBefore = false;

private slots:
    void initTestCase() {
        if (::geteuid() != 0) {
            if (rostavel::test::inCi())
                QFAIL("the package test installs a package and runs as root");
            QSKIP("the package test installs a package and runs as root");
        }
        // Never over an installation or a key store this test did not make.
        for (const QString& taken : {kPrefix, kKeyStore, kUnit}) {
            if (QFileInfo::exists(taken) || packageInstalled()) {
                const QByteArray why = (taken + QStringLiteral(" exists or the package rostavel is "
                                                               "installed; not touching them"))
                                           .toLocal8Bit();
                if (rostavel::test::inCi())
                    QFAIL(why.constData());
                QSKIP(why.constData());
            }
        }
        m_groupBefore = groupExists();
        QVERIFY(QFile::setPermissions(m_work.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                         QFile::ExeOwner | QFile::ReadOther |
                                                         QFile::ExeOther));

        QProcess cpack;
        cpack.setWorkingDirectory(QStringLiteral(ROSTAVEL_BUILD_DIR));
        cpack.setProcessChannelMode(QProcess::MergedChannels);
        cpack.start(QStringLiteral(ROSTAVEL_CPACK),
                    {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"),
                     m_work.file(QStringLiteral("out"))});
        QVERIFY(cpack.waitForFinished(600000));
        const QString log = QString::fromLocal8Bit(cpack.readAll());
        QVERIFY2(cpack.exitCode() == 0, qPrintable(log));
        const QStringList debs =
            QDir(m_work.file(QStringLiteral("out"))).entryList({QStringLiteral("*.deb")});
        QCOMPARE(debs.size(), 1);
        m_deb = m_work.file(QStringLiteral("out/") + debs.first());

        m_writer = m_work.file(QStringLiteral("profile-writer"));
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), m_writer));
    }

    void control() {
        const Run r = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), m_deb});
        QCOMPARE(r.status, 0);
        for (const char* needed :
             {"Package: rostavel", "libqt6sql6-odbc", "libqt6sql6-sqlite", "libqt6core6",
              "libqt6widgets6", "libodbc2", "libsystemd0", "Recommends: tdsodbc, odbc-postgresql"})
            QVERIFY2(r.out.contains(QLatin1String(needed)), needed);

        const Run list = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), m_deb});
        QCOMPARE(list.status, 0);
        QVERIFY2(!list.out.contains(QStringLiteral("./usr/local")), qPrintable(list.out));
        QVERIFY2(!list.out.contains(QStringLiteral("./etc/")), qPrintable(list.out));
        // The crash log is the service user's, in its log folder; the
        // package holds only the link to it.
        QVERIFY2(list.out.contains(QStringLiteral(
                     "./opt/rostavel/ExcMagic.Log -> /var/log/rostavel/ExcMagic.Log")),
                 qPrintable(list.out));
    }

    void installAndPurge_data() {
        QTest::addColumn<bool>("managerFolder");
        QTest::addColumn<QString>("registrationNote");
        QTest::newRow("no system manager")
            << false
            << QStringLiteral("no system manager runs here, so the service is not registered");
        QTest::newRow("system manager unreachable")
            << true << QStringLiteral("the service could not be registered");
    }

    void installAndPurge() {
        QFETCH(bool, managerFolder);
        QFETCH(QString, registrationNote);

        // /run/systemd/system only in a private mount namespace: the real
        // /run must never claim a system manager that is not there.
        const Run installed =
            managerFolder
                ? run(QStringLiteral("unshare"),
                      {QStringLiteral("--mount"), QStringLiteral("--propagation"),
                       QStringLiteral("private"), QStringLiteral("sh"), QStringLiteral("-c"),
                       QStringLiteral("mount -n -t tmpfs -o size=1m x /run/systemd && "
                                      "mkdir /run/systemd/system && exec dpkg -i \"$0\""),
                       m_deb})
                : run(QStringLiteral("dpkg"), {QStringLiteral("-i"), m_deb});
        QVERIFY2(installed.status == 0, qPrintable(installed.out + installed.err));
        QVERIFY2(installed.err.contains(registrationNote), qPrintable(installed.err));
        QVERIFY(packageInstalled());
        QVERIFY(!QFileInfo::exists(kUnit));
        QVERIFY(groupExists());
        // The service's own user: a system user with no login and no home,
        // outside the operators' group.
        const passwd* service = ::getpwnam("rostavel-svc");
        QVERIFY(service);
        QCOMPARE(QByteArray(service->pw_shell), QByteArray("/usr/sbin/nologin"));
        QVERIFY(service->pw_uid < 1000);
        const uid_t serviceUid = service->pw_uid;
        for (char** member = ::getgrnam("rostavel")->gr_mem; *member; ++member)
            QVERIFY(qstrcmp(*member, "rostavel-svc") != 0);

        const QList<QPair<QString, QString>> expected = {
            {kPrefix, QStringLiteral("dir 0755 root:root")},
            {kPrefix + QStringLiteral("/RostavelService"), QStringLiteral("file 0755 root:root")},
            {kPrefix + QStringLiteral("/RostavelConsole"), QStringLiteral("file 0755 root:root")},
            {kPrefix + QStringLiteral("/rostavel-provision-key"),
             QStringLiteral("file 0755 root:root")},
            {kPrefix + QStringLiteral("/paths.ini"), QStringLiteral("link 0777 root:root")},
            {kPrefix + QStringLiteral("/ExcMagic.Log"), QStringLiteral("link 0777 root:root")},
            {kPrefix + QStringLiteral("/settings"), QStringLiteral("dir 2770 root:rostavel")},
            {kPrefix + QStringLiteral("/settings/paths.ini"),
             QStringLiteral("file 0660 root:rostavel")},
            {kPrefix + QStringLiteral("/schema/postgresql.sql"),
             QStringLiteral("file 0644 root:root")},
            {kPrefix + QStringLiteral("/schema/sqlserver.sql"),
             QStringLiteral("file 0644 root:root")},
            {kPrefix + QStringLiteral("/schema/sqlite.sql"), QStringLiteral("file 0644 root:root")},
            {QStringLiteral("/usr/share/man/man8/RostavelService.8.gz"),
             QStringLiteral("file 0644 root:root")},
            {QStringLiteral("/usr/share/man/man1/RostavelConsole.1.gz"),
             QStringLiteral("file 0644 root:root")},
            {QStringLiteral("/usr/share/applications/rostavel-console.desktop"),
             QStringLiteral("file 0644 root:root")},
            {QStringLiteral("/usr/share/icons/hicolor/scalable/apps/rostavel-console.svg"),
             QStringLiteral("file 0644 root:root")},
            {QStringLiteral("/usr/share/polkit-1/rules.d/50-rostavel.rules"),
             QStringLiteral("file 0644 root:root")},
        };
        for (const auto& [path, what] : expected)
            QCOMPARE(path + QLatin1Char(' ') + describe(path), path + QLatin1Char(' ') + what);
        QCOMPARE(QFile::symLinkTarget(kPrefix + QStringLiteral("/paths.ini")),
                 kPrefix + QStringLiteral("/settings/paths.ini"));
        QVERIFY(!QFileInfo::exists(kPrefix + QStringLiteral("/share")));

        // An operator writes paths.ini through the link, as the window does;
        // the link stays a link and the file stays the group's.
        const QString link = kPrefix + QStringLiteral("/paths.ini");
        Run write = asNobody(true, {m_writer, QStringLiteral("--write-profile"), link,
                                    QStringLiteral("Path"), QStringLiteral("/srv/import")});
        QVERIFY2(write.status == 0, qPrintable(write.err));
        QCOMPARE(describe(link), QStringLiteral("link 0777 root:root"));
        QCOMPARE(describe(kPrefix + QStringLiteral("/settings/paths.ini")),
                 QStringLiteral("file 0660 65534:rostavel"));
        QCOMPARE(rostavel::profile::TIniFile(link).ReadString("Tavrella", "Path", ""),
                 QByteArray("/srv/import"));
        // ...but can neither replace the programs that run as root...
        const Run swap =
            asNobody(true, {QStringLiteral("mv"), kPrefix + QStringLiteral("/RostavelService"),
                            kPrefix + QStringLiteral("/settings/x")});
        QVERIFY(swap.status != 0);
        QCOMPARE(describe(kPrefix + QStringLiteral("/RostavelService")),
                 QStringLiteral("file 0755 root:root"));
        // ...and anyone else can neither write nor read the settings.
        write = asNobody(false, {m_writer, QStringLiteral("--write-profile"), link,
                                 QStringLiteral("Path"), QStringLiteral("/tmp")});
        QCOMPARE(write.status, 1);
        QVERIFY2(write.err.contains(QStringLiteral("Unable to write to")), qPrintable(write.err));
        QVERIFY(asNobody(false, {QStringLiteral("cat"), link}).status != 0);

        // The key the administrator provisions belongs to the installation.
        const Run key =
            run(kPrefix + QStringLiteral("/rostavel-provision-key"),
                {QStringLiteral("--server"), QStringLiteral("db01"), QStringLiteral("--login"),
                 QStringLiteral("importer"), QStringLiteral("--database"), QStringLiteral("Staff")},
                "secret\n");
        QVERIFY2(key.status == 0, qPrintable(key.err));
        QVERIFY(QFileInfo::exists(kKeyStore));
        // ...and to the service's user alone, which writes WinAuth back.
        const QString keyFile =
            kKeyStore + QStringLiteral("/registry/HKEY_LOCAL_MACHINE/Software/Brennark/Paths.reg");
        struct stat keyStat {};
        QCOMPARE(::stat(QFile::encodeName(keyFile).constData(), &keyStat), 0);
        QCOMPARE(keyStat.st_uid, serviceUid);
        QCOMPARE(keyStat.st_mode & 07777, mode_t(0600));
        QCOMPARE(::stat(QFile::encodeName(QFileInfo(keyFile).path()).constData(), &keyStat), 0);
        QCOMPARE(keyStat.st_uid, serviceUid);
        QCOMPARE(keyStat.st_mode & 07777, mode_t(0700));

        // Removal keeps the operators' settings and the key...
        const Run removed =
            run(QStringLiteral("dpkg"), {QStringLiteral("-r"), QStringLiteral("rostavel")});
        QVERIFY2(removed.status == 0, qPrintable(removed.out + removed.err));
        QVERIFY(!QFileInfo::exists(kPrefix + QStringLiteral("/RostavelService")));
        QVERIFY(
            !QFileInfo::exists(QStringLiteral("/usr/share/polkit-1/rules.d/50-rostavel.rules")));
        QCOMPARE(rostavel::profile::TIniFile(kPrefix + QStringLiteral("/settings/paths.ini"))
                     .ReadString("Tavrella", "Path", ""),
                 QByteArray("/srv/import"));
        QVERIFY(QFileInfo::exists(kKeyStore));
        QVERIFY(groupExists());

        // ...purge takes away everything installing and running made.
        const Run purged =
            run(QStringLiteral("dpkg"), {QStringLiteral("--purge"), QStringLiteral("rostavel")});
        QVERIFY2(purged.status == 0, qPrintable(purged.out + purged.err));
        QVERIFY(!packageInstalled());
        QCOMPARE(describe(kPrefix), QStringLiteral("missing"));
        QCOMPARE(describe(kKeyStore), QStringLiteral("missing"));
        QCOMPARE(groupExists(), m_groupBefore);
        QVERIFY(::getpwnam("rostavel-svc") == nullptr);
        const Run overrides = run(QStringLiteral("dpkg-statoverride"), {QStringLiteral("--list")});
        QVERIFY(!overrides.out.contains(kPrefix));
    }

    void cleanup() {
        // A failed check leaves the package behind: take it away so the
        // machine is as it was and the next row starts clean.
        if (packageInstalled() || QFileInfo::exists(kPrefix))
            run(QStringLiteral("dpkg"), {QStringLiteral("--purge"), QStringLiteral("rostavel")});
    }

    // lintian finds nothing in the package beyond the tags its overrides
    // keep, each with its reason (usr/share/lintian/overrides/rostavel);
    // informational tags count too. Also the maintainer's documents are there.
    void lintianFindsNothingNew() {
        const Run list = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), m_deb});
        for (const char* doc :
             {"./usr/share/doc/rostavel/copyright", "./usr/share/doc/rostavel/changelog.gz",
              "./usr/share/doc/rostavel/examples/rostavel-cleanup.conf",
              "./usr/share/lintian/overrides/rostavel"})
            QVERIFY2(list.out.contains(QLatin1String(doc)), doc);
        const Run field = run(QStringLiteral("dpkg-deb"),
                              {QStringLiteral("-f"), m_deb, QStringLiteral("Maintainer")});
        QCOMPARE(field.out.trimmed(), QStringLiteral(ROSTAVEL_PACKAGE_MAINTAINER));

        if (QStandardPaths::findExecutable(QStringLiteral("lintian")).isEmpty()) {
            if (rostavel::test::inCi())
                QFAIL("lintian is not installed (scripts/packages.txt names it)");
            QSKIP("lintian is not installed");
        }
        const Run r = run(QStringLiteral("lintian"),
                          {QStringLiteral("--display-info"), QStringLiteral("--tag-display-limit"),
                           QStringLiteral("0"), QStringLiteral("--fail-on"),
                           QStringLiteral("error,warning,info"), m_deb});
        QStringList tags;
        for (const QString& line : r.out.split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String("E: ")) || line.startsWith(QLatin1String("W: ")) ||
                line.startsWith(QLatin1String("I: ")))
                tags << line;
        QVERIFY2(tags.isEmpty(), qPrintable(tags.join(QLatin1Char('\n'))));
        QVERIFY2(r.status == 0, qPrintable(r.out + r.err)); // lintian itself ran through
    }
};

// The package test's child: writes [Tavrella] <key>=<value> into a profile
// file with the system's own writer, as the operators' window does. Exit
// status 1 and the error text on stderr when the write is refused.
int writeProfile(const QString& file, const QString& key, const QString& value) {
    try {
        rostavel::profile::TIniFile(file).WriteString("Tavrella", key.toLocal8Bit(),
                                                      value.toLocal8Bit());
        return 0;
    } catch (const rostavel::Exception& e) {
        std::fprintf(stderr, "%s\n", e.message().toLocal8Bit().constData());
        return 1;
    }
}

int main(int argc, char** argv) {
    if (argc == 5 && qstrcmp(argv[1], "--write-profile") == 0)
        return writeProfile(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                            QString::fromLocal8Bit(argv[4]));
    QCoreApplication app(argc, argv);
    TestPackage test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_package.moc"
