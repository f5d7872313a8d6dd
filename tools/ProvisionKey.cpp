// rostavel-provision-key: provisions the database settings of RostavelService
// into the machine-wide key store, as the site's provisioning software does
// where the service was first built. Writes the key's five values, SERVER,
// LOGIN, DATABASENAME, PASSWORD (stored with the password offset added) and
// WinAuth, through the same key-store writer the service uses.
//
// The password is read from standard input (its first line) or, on a
// terminal, from a prompt that does not echo; never from the command line,
// where other users could read it in the process list. With --winauth the
// service logs in with its own account's credentials and never uses the
// password, so none is asked for or read (standard input is left alone)
// and PASSWORD is written empty: re-provisioning a key that held a password
// leaves no copy of it behind.
//
// Run as root where the service's own user exists, it gives the key file
// and its folder to that user (file 0600, folder 0700): the service reads
// the key and writes WinAuth back to it (replacing the file through a
// temporary in the folder), and nobody else may read the password. Root
// never follows a link there (the folder is that user's): a link in place
// of the key file or a folder of the key is refused with a message.
//
// A key file that does not parse is kept as "Paths.reg.bad" beside it and
// replaced by a new one, and the output says so.
//
// Exit status: 0 written; 1 the key could not be opened or written, or the
// password could not be read; 2 wrong usage.

#include "platform/registry/Registry.h"
#include "platform/text/CodePage.h"
#include "shared/EnvironmentSettings.h"
#include "shared/PasswordOffset.h"
#include "shared/SharedNames.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <pwd.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace rostavel::names;

const QString kPathsKey = QString::fromLatin1(kDatabaseKey);

void wipe(std::string& s) {
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); ++i)
        p[i] = 0;
    s.clear();
}

// One line from the stream, without its line ending; false at end of input.
bool readLine(FILE* in, std::string& line) {
    line.clear();
    int c = 0;
    bool any = false;
    while ((c = std::fgetc(in)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        line.push_back(char(c));
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return any;
}

// Prompts on the terminal with echo off.
bool promptNoEcho(const char* prompt, std::string& line) {
    FILE* tty = std::fopen("/dev/tty", "r+e");
    if (!tty)
        return false;
    termios old{};
    const int fd = ::fileno(tty);
    const bool haveTermios = ::tcgetattr(fd, &old) == 0;
    if (haveTermios) {
        termios quiet = old;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    std::fputs(prompt, tty);
    std::fflush(tty);
    const bool ok = readLine(tty, line);
    if (haveTermios)
        ::tcsetattr(fd, TCSAFLUSH, &old);
    std::fclose(tty);
    return ok;
}

bool readPassword(std::string& password) {
    if (!::isatty(STDIN_FILENO))
        return readLine(stdin, password);
    std::string again;
    if (!promptNoEcho("Password: ", password) || !promptNoEcho("Password again: ", again))
        return false;
    const bool same = password == again;
    wipe(again);
    if (!same) {
        wipe(password);
        std::fputs("rostavel-provision-key: the two passwords differ\n", stderr);
        return false;
    }
    return true;
}

// Text given in the locale's encoding, as the code-page bytes the service
// reads; false when a character has no place in the code page.
bool toCodePage(const QString& text, QByteArray& out) {
    out = rostavel::text::toCodePage(text);
    return rostavel::text::fromCodePage(out) == text;
}

int fail(const QString& message) {
    std::fprintf(stderr, "rostavel-provision-key: %s\n", qPrintable(message));
    return 1;
}

// Reads the password (standard input or the terminal) and gives it as the
// key stores it, with the password offset added. Returns 0, or the exit
// status after a message saying why no password can be stored.
int readStoredPassword(QByteArray& stored) {
    std::string clear;
    if (!readPassword(clear))
        return fail(QStringLiteral("no password was read"));
    QByteArray clearBytes;
    const bool representable =
        toCodePage(QString::fromLocal8Bit(clear.data(), qsizetype(clear.size())), clearBytes);
    wipe(clear);
    if (!representable)
        return fail(
            QStringLiteral("the password holds a character outside the code page (Windows-1252)"));
    stored = rostavel::obfuscatePassword(clearBytes);
    clearBytes.fill('\0');
    if (stored.contains('\0')) {
        stored.fill('\0');
        stored.clear();
        return fail(QStringLiteral("the password holds a character that the key cannot store "
                                   "with this password offset"));
    }
    return 0;
}

// Gives the key file and its folder to the service user, on descriptors
// opened without following a link: the folder is the service user's own
// after the first provisioning, so it could have put a link in place of the
// file, and root must never give away what a link leads to. Not root, or no
// such user (a build machine): nothing to give, and nothing changes.
bool giveToServiceUser(const rostavel::registry::TRegistry& reg, QString& why) {
    const passwd* user = ::getpwnam(ROSTAVEL_SERVICE_USER);
    if (::geteuid() != 0 || !user)
        return true;
    QString path;
    const int err = reg.GiveKeyTo(user->pw_uid, user->pw_gid, path); // throws for a link
    if (err != 0) {
        why = QStringLiteral("cannot give %1 to the user %2: %3")
                  .arg(path, QStringLiteral(ROSTAVEL_SERVICE_USER),
                       QString::fromLocal8Bit(::strerror(err)));
        return false;
    }
    return true;
}

// Opens (or creates) the key for writing. A key file that does not parse is
// kept beside it as "<name>.bad" and a new one is made, so that provisioning
// mends a key that the service refuses; the output says so.
bool openForProvisioning(rostavel::registry::TRegistry& reg) {
    try {
        return reg.OpenKey(kPathsKey, true);
    } catch (const rostavel::registry::RegistryFormatError& e) {
        const QString kept = reg.SetAsideKeyFile(kPathsKey);
        std::printf("The key file is malformed (%s); kept it as %s and wrote a new one\n",
                    qPrintable(e.message()), qPrintable(kept));
        return reg.OpenKey(kPathsKey, true);
    }
}

} // namespace

int main(int argc, char** argv) {
    // The one setting this command uses: where the key store is.
    const auto settings = rostavel::EnvironmentSettings::fromEnvironment(
        {&rostavel::EnvironmentSettings::registryRoot});
    rostavel::registry::TRegistry::useRootFolder(QString::fromLocal8Bit(settings.registryRoot));
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("rostavel-provision-key"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ROSTAVEL_PACKAGE_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Writes the database settings of RostavelService into the key store "
                       "(ROSTAVEL_REGISTRY_ROOT, default /etc/rostavel/registry).\n"
                       "The password is read from the first line of standard input, or asked "
                       "for without echo on a terminal; with --winauth none is read and "
                       "PASSWORD is stored empty."));
    parser.addHelpOption();    // usage on stdout, status 0
    parser.addVersionOption(); // "rostavel-provision-key 2.1.0" on stdout, status 0
    const QCommandLineOption server(QStringLiteral("server"),
                                    QStringLiteral("Database server (SERVER)."),
                                    QStringLiteral("name"));
    const QCommandLineOption login(
        QStringLiteral("login"), QStringLiteral("SQL login name (LOGIN)."), QStringLiteral("name"));
    const QCommandLineOption database(QStringLiteral("database"),
                                      QStringLiteral("Database name (DATABASENAME)."),
                                      QStringLiteral("name"));
    const QCommandLineOption winAuth(
        QStringLiteral("winauth"),
        QStringLiteral("Connect with the service account's own credentials (WinAuth \"1\"; "
                       "no password is read); without it the SQL login and its password are "
                       "used (WinAuth \"0\")."));
    parser.addOptions({server, login, database, winAuth});
    parser.process(app);

    if (!parser.positionalArguments().isEmpty() || !parser.isSet(server) ||
        parser.value(server).isEmpty()) {
        std::fputs("rostavel-provision-key: --server is required and takes no other "
                   "arguments (the password is read from standard input)\n",
                   stderr);
        return 2;
    }
    QByteArray serverText;
    QByteArray loginText;
    QByteArray databaseText;
    if (!toCodePage(parser.value(server), serverText) ||
        !toCodePage(parser.value(login), loginText) ||
        !toCodePage(parser.value(database), databaseText))
        return fail(
            QStringLiteral("a name holds a character outside the code page (Windows-1252)"));

    QByteArray stored; // empty with --winauth, where the service uses no password
    if (!parser.isSet(winAuth)) {
        const int status = readStoredPassword(stored);
        if (status != 0)
            return status;
    }

    rostavel::registry::TRegistry reg;
    reg.RootKey = rostavel::registry::HKEY::HKEY_LOCAL_MACHINE;
    try {
        if (!openForProvisioning(reg))
            return fail(
                QStringLiteral("cannot open or create the key %1 with write access below %2")
                    .arg(kPathsKey, rostavel::registry::TRegistry::rootFolder()));
        // SERVER last: until it is there, a starting service reports that
        // no server is configured instead of connecting with half of the
        // settings.
        reg.WriteString(kLoginValue, loginText);
        reg.WriteString(kDatabaseNameValue, databaseText);
        reg.WriteString(kPasswordValue, stored);
        reg.WriteString(kWinAuthValue, parser.isSet(winAuth) ? "1" : "0");
        reg.WriteString(kServerValue, serverText);
    } catch (const rostavel::Exception& e) {
        stored.fill('\0');
        return fail(e.message());
    }
    stored.fill('\0');
    QString why;
    try {
        if (!giveToServiceUser(reg, why))
            return fail(why);
    } catch (const rostavel::Exception& e) {
        return fail(e.message());
    }
    std::printf("Wrote LOGIN, DATABASENAME, PASSWORD, WinAuth and SERVER to %s\n",
                qPrintable(reg.KeyFileName()));
    return 0;
}
