// The Debian packages on this machine, as an administrator meets them: cpack
// builds rostavel and rostavel-console from this build tree, each holds its
// own files (the service's nothing that draws), dpkg -i installs both, the
// installed files, owners and modes are checked, the settings folder is
// written through the paths.ini link by an operator (a member of the group)
// and refused to anyone else, then dpkg -r and dpkg --purge take them away
// again: purge keeps the service's state folder and user and says so, and
// once the administrator removed those too the machine is as it was. Once
// where no system manager runs (registration is skipped) and once where
// /run/systemd/system exists but no manager answers (registration fails;
// the install must not).
//
// It changes the real system (a group, a user, a dpkg statoverride,
// /opt/rostavel, /usr/share, /var/lib/rostavel), so it refuses to run where
// Rostavel is installed already.
#include "platform/profile/ProfileFile.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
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
const QString kStateFolder = QStringLiteral("/var/lib/rostavel");
const QStringList kPackages = {QStringLiteral("rostavel-console"), QStringLiteral("rostavel")};

// A command's run, its output as text.
struct Run {
    int status = -1;
    QString out;
    QString err;
};

Run run(const QString& program, const QStringList& args, const QByteArray& input = {}) {
    const rostavel::test::ProgramRun r =
        rostavel::test::runProgram(program, args, QProcessEnvironment::systemEnvironment(), input);
    return {r.status, QString::fromLocal8Bit(r.out), QString::fromLocal8Bit(r.err)};
}

bool groupExists() {
    return ::getgrnam(kGroup.toLocal8Bit().constData()) != nullptr;
}

bool packageInstalled(const QString& package = QStringLiteral("rostavel")) {
    const Run r = run(QStringLiteral("dpkg-query"),
                      {QStringLiteral("-W"), QStringLiteral("-f=${Status}"), package});
    return r.status == 0 && r.out.contains(QStringLiteral("installed"));
}

bool serviceUserExists() {
    return ::getpwnam("rostavel-svc") != nullptr;
}

// The paths of a package's files and links (dpkg-deb -c), without the
// folders and without the leading ".".
QStringList packedFiles(const QString& deb) {
    const Run list = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), deb});
    QStringList files;
    for (const QString& line : list.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1Char('d')))
            continue;
        QString path = line.section(QLatin1Char(' '), 5, -1, QString::SectionSkipEmpty);
        path = path.section(QStringLiteral(" -> "), 0, 0).mid(1);
        files << path;
    }
    files.sort();
    return files;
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
    QString m_deb;        // rostavel
    QString m_consoleDeb; // rostavel-console
    QString m_writer;     // a copy of this program that nobody may run
    bool m_groupBefore = false;
    bool m_userBefore = false;

private slots:
    void initTestCase() {
        if (::geteuid() != 0) {
            if (rostavel::test::inCi())
                QFAIL("the package test installs a package and runs as root");
            QSKIP("the package test installs a package and runs as root");
        }
        // Never over an installation or a key store this test did not make.
        for (const QString& taken : {kPrefix, kKeyStore, kUnit, kStateFolder}) {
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
        m_userBefore = serviceUserExists();
        QVERIFY(QFile::setPermissions(m_work.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                         QFile::ExeOwner | QFile::ReadOther |
                                                         QFile::ExeOther));

        QProcess cpack;
        cpack.setWorkingDirectory(QStringLiteral(ROSTAVEL_BUILD_DIR));
        cpack.setProcessChannelMode(QProcess::MergedChannels);
        cpack.start(QStringLiteral(ROSTAVEL_CPACK),
                    {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"),
                     m_work.file(QStringLiteral("out"))});
        QVERIFY(cpack.waitForFinished(-1));
        const QString log = QString::fromLocal8Bit(cpack.readAll());
        QVERIFY2(cpack.exitCode() == 0, qPrintable(log));
        const QStringList debs =
            QDir(m_work.file(QStringLiteral("out"))).entryList({QStringLiteral("*.deb")});
        QCOMPARE(
            debs,
            QStringList(
                {QStringLiteral("rostavel-console_%1_amd64.deb")
                     .arg(QLatin1String(ROSTAVEL_VERSION)),
                 QStringLiteral("rostavel_%1_amd64.deb").arg(QLatin1String(ROSTAVEL_VERSION))}));
        m_consoleDeb = m_work.file(QStringLiteral("out/") + debs.at(0));
        m_deb = m_work.file(QStringLiteral("out/") + debs.at(1));

        m_writer = m_work.file(QStringLiteral("profile-writer"));
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), m_writer));
    }

    // The service's package pulls nothing that draws; the window's needs
    // it, of the same build, and takes over the window's files from the
    // single package of 2.0.2.
    void control() {
        const Run service = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), m_deb});
        QCOMPARE(service.status, 0);
        for (const char* needed :
             {"Package: rostavel\n", "libqt6sql6-odbc", "libqt6sql6-sqlite", "libqt6core6",
              "libodbc2", "libsystemd0", "Recommends: tdsodbc, odbc-postgresql",
              "Suggests: rostavel-console"})
            QVERIFY2(service.out.contains(QLatin1String(needed)), needed);
        for (const char* drawing : {"libqt6gui6", "libqt6widgets6", "libx11", "libgl", "libegl"})
            QVERIFY2(!service.out.contains(QLatin1String(drawing)), drawing);

        const Run console = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), m_consoleDeb});
        QCOMPARE(console.status, 0);
        for (const QString& needed :
             {QStringLiteral("Package: rostavel-console\n"),
              QStringLiteral("Depends: rostavel (= %1), ").arg(QLatin1String(ROSTAVEL_VERSION)),
              QStringLiteral("libqt6widgets6"), QStringLiteral("Breaks: rostavel (<< 2.1.0)\n"),
              QStringLiteral("Replaces: rostavel (<< 2.1.0)\n")})
            QVERIFY2(console.out.contains(needed), qPrintable(needed));

        const QStringList serviceFiles = packedFiles(m_deb);
        QVERIFY2(!serviceFiles.filter(QStringLiteral("/usr/local")).size(),
                 qPrintable(serviceFiles.join(QLatin1Char('\n'))));
        QVERIFY2(!serviceFiles.filter(QRegularExpression(QStringLiteral("^/etc/"))).size(),
                 qPrintable(serviceFiles.join(QLatin1Char('\n'))));
        // The crash log is the service user's, in its log folder; the
        // package holds only the link to it.
        const Run list = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), m_deb});
        QVERIFY2(list.out.contains(QStringLiteral(
                     "./opt/rostavel/ExcMagic.Log -> /var/log/rostavel/ExcMagic.Log")),
                 qPrintable(list.out));
        for (const char* own :
             {"/opt/rostavel/RostavelService", "/opt/rostavel/rostavel-provision-key",
              "/opt/rostavel/paths.ini", "/usr/share/polkit-1/rules.d/50-rostavel.rules",
              "/usr/share/man/man8/RostavelService.8.gz"})
            QVERIFY2(serviceFiles.contains(QLatin1String(own)), own);

        // The window's package holds the window and nothing of the service.
        QCOMPARE(packedFiles(m_consoleDeb),
                 QStringList({
                     QStringLiteral("/opt/rostavel/RostavelConsole"),
                     QStringLiteral("/opt/rostavel/rostavel-message-box"),
                     QStringLiteral("/usr/share/applications/rostavel-console.desktop"),
                     QStringLiteral("/usr/share/doc/rostavel-console/changelog.gz"),
                     QStringLiteral("/usr/share/doc/rostavel-console/copyright"),
                     QStringLiteral("/usr/share/icons/hicolor/scalable/apps/rostavel-console.svg"),
                     QStringLiteral("/usr/share/lintian/overrides/rostavel-console"),
                     QStringLiteral("/usr/share/man/man1/RostavelConsole.1.gz"),
                 }));
        for (const QString& file : packedFiles(m_consoleDeb))
            QVERIFY2(!serviceFiles.contains(file), qPrintable(file));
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
                                      "mkdir /run/systemd/system && exec dpkg -i \"$0\" \"$1\""),
                       m_deb, m_consoleDeb})
                : run(QStringLiteral("dpkg"), {QStringLiteral("-i"), m_deb, m_consoleDeb});
        QVERIFY2(installed.status == 0, qPrintable(installed.out + installed.err));
        QVERIFY2(installed.err.contains(registrationNote), qPrintable(installed.err));
        QVERIFY(packageInstalled());
        QVERIFY(packageInstalled(QStringLiteral("rostavel-console")));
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
            {kPrefix + QStringLiteral("/rostavel-message-box"),
             QStringLiteral("file 0755 root:root")},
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

        // The database where the README's SQLite set-up puts it.
        QVERIFY(QDir().mkpath(kStateFolder));
        rostavel::test::writeFile(kStateFolder + QStringLiteral("/staff.db"), "rows");

        // Removal keeps the operators' settings and the key...
        const Run removed =
            run(QStringLiteral("dpkg"), QStringList{QStringLiteral("-r")} + kPackages);
        QVERIFY2(removed.status == 0, qPrintable(removed.out + removed.err));
        QVERIFY(!QFileInfo::exists(kPrefix + QStringLiteral("/RostavelService")));
        QVERIFY(!QFileInfo::exists(kPrefix + QStringLiteral("/RostavelConsole")));
        QVERIFY(
            !QFileInfo::exists(QStringLiteral("/usr/share/polkit-1/rules.d/50-rostavel.rules")));
        QCOMPARE(rostavel::profile::TIniFile(kPrefix + QStringLiteral("/settings/paths.ini"))
                     .ReadString("Tavrella", "Path", ""),
                 QByteArray("/srv/import"));
        QVERIFY(QFileInfo::exists(kKeyStore));
        QVERIFY(groupExists());

        // ...purge takes away everything installing made, but for what an
        // administrator could not get back: the state folder with the
        // database, and the service user that owns it. It says so.
        const Run purged =
            run(QStringLiteral("dpkg"), QStringList{QStringLiteral("--purge")} + kPackages);
        QVERIFY2(purged.status == 0, qPrintable(purged.out + purged.err));
        QVERIFY(!packageInstalled());
        QVERIFY(!packageInstalled(QStringLiteral("rostavel-console")));
        QCOMPARE(describe(kPrefix), QStringLiteral("missing"));
        QCOMPARE(describe(kKeyStore), QStringLiteral("missing"));
        QCOMPARE(groupExists(), m_groupBefore);
        const Run overrides = run(QStringLiteral("dpkg-statoverride"), {QStringLiteral("--list")});
        QVERIFY(!overrides.out.contains(kPrefix));
        QCOMPARE(rostavel::test::readFile(kStateFolder + QStringLiteral("/staff.db")),
                 QByteArray("rows"));
        QVERIFY(serviceUserExists());
        QCOMPARE(::getpwnam("rostavel-svc")->pw_uid, serviceUid);
        for (const char* said :
             {"rostavel: kept /var/lib/rostavel, the service's state folder (with the database, "
              "where it is kept there); remove it with: rm -r /var/lib/rostavel\n",
              "rostavel: kept the service user rostavel-svc: the files it owns (a database, the "
              "reports in the import folder) would otherwise belong to a bare number; once none "
              "is needed, remove it with: userdel rostavel-svc\n"})
            QVERIFY2(purged.err.contains(QLatin1String(said)), qPrintable(purged.err));

        // A later install takes the kept user up again.
        const Run again = run(QStringLiteral("dpkg"), {QStringLiteral("-i"), m_deb});
        QVERIFY2(again.status == 0, qPrintable(again.out + again.err));
        QCOMPARE(::getpwnam("rostavel-svc")->pw_uid, serviceUid);
        const Run purgedAgain =
            run(QStringLiteral("dpkg"), {QStringLiteral("--purge"), QStringLiteral("rostavel")});
        QVERIFY2(purgedAgain.status == 0, qPrintable(purgedAgain.out + purgedAgain.err));

        // What the administrator removes by the commands named.
        removeWhatPurgeKept();
        QVERIFY(!serviceUserExists());
        QCOMPARE(describe(kStateFolder), QStringLiteral("missing"));
    }

    void cleanup() {
        // A failed check leaves the packages behind: take them away so the
        // machine is as it was and the next row starts clean.
        if (packageInstalled() || packageInstalled(QStringLiteral("rostavel-console")) ||
            QFileInfo::exists(kPrefix))
            run(QStringLiteral("dpkg"), QStringList{QStringLiteral("--purge")} + kPackages);
        removeWhatPurgeKept();
    }

    // lintian finds nothing in either package beyond the tags its overrides
    // keep, each with its reason (usr/share/lintian/overrides/<package>);
    // informational tags count too. Also the maintainer's documents are there.
    void lintianFindsNothingNew_data() {
        QTest::addColumn<bool>("console");
        QTest::newRow("rostavel") << false;
        QTest::newRow("rostavel-console") << true;
    }

    void lintianFindsNothingNew() {
        QFETCH(bool, console);
        const QString deb = console ? m_consoleDeb : m_deb;
        const QString name =
            console ? QStringLiteral("rostavel-console") : QStringLiteral("rostavel");
        const QStringList files = packedFiles(deb);
        for (const QString& doc : {QStringLiteral("/usr/share/doc/%1/copyright"),
                                   QStringLiteral("/usr/share/doc/%1/changelog.gz"),
                                   QStringLiteral("/usr/share/lintian/overrides/%1")})
            QVERIFY2(files.contains(doc.arg(name)), qPrintable(doc.arg(name)));
        if (!console)
            QVERIFY(files.contains(
                QStringLiteral("/usr/share/doc/rostavel/examples/rostavel-cleanup.conf")));
        const Run field = run(QStringLiteral("dpkg-deb"),
                              {QStringLiteral("-f"), deb, QStringLiteral("Maintainer")});
        QCOMPARE(field.out.trimmed(), QStringLiteral(ROSTAVEL_PACKAGE_MAINTAINER));

        if (QStandardPaths::findExecutable(QStringLiteral("lintian")).isEmpty()) {
            if (rostavel::test::inCi())
                QFAIL("lintian is not installed (scripts/packages.txt names it)");
            QSKIP("lintian is not installed");
        }
        const Run r = run(QStringLiteral("lintian"),
                          {QStringLiteral("--display-info"), QStringLiteral("--tag-display-limit"),
                           QStringLiteral("0"), QStringLiteral("--fail-on"),
                           QStringLiteral("error,warning,info"), deb});
        QStringList tags;
        for (const QString& line : r.out.split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String("E: ")) || line.startsWith(QLatin1String("W: ")) ||
                line.startsWith(QLatin1String("I: ")))
                tags << line;
        QVERIFY2(tags.isEmpty(), qPrintable(tags.join(QLatin1Char('\n'))));
        QVERIFY2(r.status == 0, qPrintable(r.out + r.err)); // lintian itself ran through
    }

private:
    // What purge keeps and the administrator removes by hand, when this
    // test made it.
    void removeWhatPurgeKept() {
        if (!m_userBefore && serviceUserExists())
            run(QStringLiteral("userdel"), {QStringLiteral("rostavel-svc")});
        QDir(kStateFolder).removeRecursively();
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
