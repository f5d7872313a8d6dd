/*
 * Lets an operator release a held import file from the command line, or list the held ones.
 * RunRelease checks the caller's rights first, then reads the import folder from the settings file
 * and opens it. With an empty name it prints the held files and stops there. Otherwise the name
 * must belong to a regular held file, whose status goes into a release record. The event log and
 * stdout hear of the release only once that record is written; refusals go through one helper to
 * stderr.
 */
#include "service/program/ReleaseCommand.h"

#include "platform/eventlog/EventLog.h"
#include "platform/fs/DirectoryListing.h"
#include "platform/fs/Folder.h"
#include "platform/fs/FsError.h"
#include "platform/profile/ProfileFile.h"
#include "service/cycle/DoneName.h"
#include "service/cycle/ReleaseRecord.h"
#include "service/report/ImportSummary.h"
#include "shared/SharedNames.h"

#include <QDateTime>
#include <QFile>
#include <cstdio>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>
#include <vector>

namespace rostavel {

namespace {

void print(FILE* to, const QString& text) {
    std::fputs((text + QLatin1Char('\n')).toLocal8Bit().constData(), to);
}

// Hands the status back so that a caller can report and leave in one return statement.
int fail(int status, const QString& text) {
    print(stderr, QStringLiteral("RostavelService --release: %1").arg(text));
    return status;
}

QString shown(const QByteArray& bytes) {
    return QString::fromLocal8Bit(bytes);
}

// Root, a member of the operators' group, or the owner of the settings
// folder (a user-scope installation, where everything is the user's). The
// folder's own rights decide in the end: this only says no in plain words.
bool mayRelease() {
    if (::geteuid() == 0)
        return true;
    // An unknown group gives null, which leaves only the ownership test below.
    if (const struct group* operators = ::getgrnam(ROSTAVEL_OPERATORS_GROUP)) {
        // Compared separately because POSIX leaves open whether getgroups includes the effective
        // group.
        if (::getegid() == operators->gr_gid)
            return true;
        // A size of 0 only asks for the count; on failure (-1) the vector stays empty and the loop
        // is skipped.
        const int n = ::getgroups(0, nullptr);
        std::vector<gid_t> groups(size_t(std::max(n, 0)));
        if (n > 0 && ::getgroups(n, groups.data()) == n)
            for (const gid_t g : groups)
                if (g == operators->gr_gid)
                    return true;
    }
    // A settings folder that cannot be examined counts as not owned, so the answer is no.
    struct stat st {};
    return ::stat(QFile::encodeName(releaseFolder()).constData(), &st) == 0 &&
           st.st_uid == ::geteuid();
}

QString userName() {
    // The real user id, whereas mayRelease goes by the effective one; an id without a passwd entry
    // is recorded as, say, "uid 1005".
    const struct passwd* pw = ::getpwuid(::getuid());
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QStringLiteral("uid %1").arg(::getuid());
}

} // namespace

int RunRelease(const QString& nameArgument) {
    if (!mayRelease())
        return fail(EX_NOPERM, QStringLiteral("only root or a member of the group %1 may release "
                                              "a held file.")
                                   .arg(QStringLiteral(ROSTAVEL_OPERATORS_GROUP)));
    const profile::TIniFile ini(profile::settingsFileName());
    const QByteArray importFolder =
        ini.ReadString(names::kImportSection, names::kImportFolderKey, QByteArray());
    // A missing key and an empty value end here alike, since the default is empty.
    if (importFolder.isEmpty())
        return fail(EX_CONFIG, QStringLiteral("no import folder is set ([Tavrella] Path of %1).")
                                   .arg(profile::settingsFileName()));
    std::optional<fs::Folder> folder;
    try {
        folder = fs::Folder::open(importFolder);
    } catch (const fs::FsError& e) {
        return fail(1, e.message());
    }
    const QByteArrayList held = fs::listFiles(*folder, {kHeldPattern}).value(0);
    const QByteArray name = QFile::encodeName(nameArgument);
    if (name.isEmpty()) {
        print(stdout, held.isEmpty()
                          ? QStringLiteral("No file is held in %1.").arg(shown(importFolder))
                          : QStringLiteral("Held in %1:").arg(shown(importFolder)));
        for (const QByteArray& h : held)
            print(stdout, QStringLiteral("  ") + shown(h));
        if (!held.isEmpty())
            print(stdout, QStringLiteral("Release one with: RostavelService --release NAME"));
        return 0;
    }
    // The folder is asked only after the name has passed both tests, so a name of another form
    // ends as "not a held file".
    const std::optional<struct stat> st =
        fs::isEntryName(name) && fs::matchesPattern(name, kHeldPattern) ? folder->entry(name)
                                                                        : std::nullopt;
    if (!st || !S_ISREG(st->st_mode)) {
        QStringList names;
        for (const QByteArray& h : held)
            names << shown(h);
        return fail(1, QStringLiteral("%1 is not a held file of the import folder %2 (held: %3).")
                           .arg(nameArgument, shown(importFolder),
                                names.isEmpty() ? QStringLiteral("none")
                                                : names.join(QStringLiteral(", "))));
    }
    const Release release =
        Release::of(importFolder, name, *st, userName(), QDateTime::currentDateTime());
    try {
        // Tells whether an older release still applies: its file must still be there under the
        // held name and match what was recorded.
        writeRelease(release, [&folder](const Release& old) {
            const std::optional<struct stat> now = folder->entry(old.heldName);
            return now && old.matches(*now);
        });
    } catch (const fs::FsError& e) {
        return fail(1, e.message());
    }
    const QString text = QStringLiteral("%1 in the import folder %2 was released by %3: the "
                                        "service imports it at its next poll, once, without the "
                                        "deactivation check.")
                             .arg(shown(name), shown(importFolder), release.by);
    // Reached only when writeRelease has not thrown, so no entry reports a release that failed to
    // be recorded.
    eventlog::information(eventlog::executableSource(), text, fileFields(name));
    print(stdout, text);
    return 0;
}

} // namespace rostavel
