/*
 * Rehearses the import of one file and prints what it would do. RunPreview() gathers the settings
 * into a TRostavel, reads and splits the file, and has previewLines() work through the lines
 * against the database; the report, the deactivation guard's decision and the exit status are then
 * all drawn from its result. A problem met before that result exists ends the run through fail(),
 * with a message on stderr and no report on stdout.
 */
#include "service/program/Preview.h"

#include "platform/db/DbError.h"
#include "platform/fs/AtomicWrite.h"
#include "platform/fs/LineSplit.h"
#include "platform/process/ComputerName.h"
#include "platform/profile/ProfileFile.h"
#include "platform/registry/Registry.h"
#include "platform/text/LegacyCodePage.h"
#include "service/TRostavel.h"
#include "service/cycle/DeactivationGuard.h"
#include "service/cycle/ImportLimits.h"
#include "service/program/PreviewRun.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sysexits.h>
#include <unistd.h>

namespace rostavel {

namespace {

// These become exit statuses beside the EX_ codes of sysexits.h, which start at 64, so the two
// sets do not collide.
enum Status { kClean = 0, kLinesFail = 1, kHeld = 2 };

// Items of a list printed before "and N more".
constexpr qsizetype kListed = 20;

// The text is written with fputs, not as a format, so a percent sign in a file name or a database
// message is printed as it stands.
void print(FILE* to, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), to);
}

// Hands the status back so that a caller can report and leave in one return statement.
int fail(int status, const QString& text) {
    print(stderr, QStringLiteral("RostavelService --preview: %1\n").arg(text));
    return status;
}

QString shown(const QByteArray& bytes) {
    return QString::fromLocal8Bit(bytes);
}

// "a, b, c and 7 more"
QString listed(const QStringList& items) {
    // first() must not be asked for more items than there are, hence the min. With 23 items, 20
    // are shown, followed by "and 3 more".
    QStringList shownItems = items.first(std::min(items.size(), kListed));
    // A null item stands for a missing number; an item that is empty but not null is left blank.
    for (QString& item : shownItems)
        if (item.isNull())
            item = QStringLiteral("(no number)");
    QString text = shownItems.join(QStringLiteral(", "));
    if (items.size() > kListed)
        text += QStringLiteral(" and %1 more").arg(items.size() - kListed);
    return text;
}

// The matching lines are collected before anything is printed, because the heading carries their
// number and is left out altogether when there are none. The number is of all matches, also when
// fewer are listed.
void printLines(const QString& heading, const FailedLinesReport& report,
                const std::function<bool(const FailedLine&)>& which) {
    QList<const FailedLine*> lines;
    for (const FailedLine& line : report.lines())
        if (which(line))
            lines << &line;
    if (lines.isEmpty())
        return;
    print(stdout, QStringLiteral("%1 (%2):\n").arg(heading).arg(lines.size()));
    for (qsizetype i = 0; i < std::min(lines.size(), kListed); ++i) {
        QString text = QStringLiteral("  ") + report.entryText(*lines[i]);
        if (lines[i]->step == FailedStep::NoEmployeeNumber)
            text += QStringLiteral(": \"%1\"").arg(shown(lines[i]->bytes));
        // One line each: a driver's message may hold line breaks.
        text.replace(QLatin1Char('\n'), QLatin1Char(' '))
            .replace(QLatin1Char('\r'), QLatin1Char(' '));
        print(stdout, text + QLatin1Char('\n'));
    }
    if (lines.size() > kListed)
        print(stdout, QStringLiteral("  and %1 more\n").arg(lines.size() - kListed));
}

// The database as the settings name it, without a secret.
QString databaseShown(const ConnectionSettings& settings, const PreviewResult& result) {
    // For SQLite, SERVERNAME alone tells which database it is. The look-ups-only case leaves the
    // switch for the return below, which also gives the function a value after the last case.
    switch (result.mode) {
    case PreviewResult::Mode::SnapshotCopy:
        return QStringLiteral("the SQLite database %1, on a snapshot copy")
            .arg(shown(settings.SERVERNAME));
    case PreviewResult::Mode::RolledBack:
        return QStringLiteral("the PostgreSQL database %1 of %2, each line in a transaction "
                              "that was rolled back")
            .arg(shown(settings.DATABASENAME), shown(settings.SERVERNAME));
    case PreviewResult::Mode::LookUpsOnly:
        break;
    }
    return QStringLiteral("the database %1 of %2, with look-ups only")
        .arg(shown(settings.DATABASENAME), shown(settings.SERVERNAME));
}

} // namespace

int RunPreview(const QString& fileArgument) {
    // The settings the service reads at start-up, refused as it refuses them.
    QString problem;
    const ImportLimits limits = ImportLimits::fromEnvironment(&problem);
    if (!problem.isEmpty())
        return fail(EX_CONFIG, problem);
    TRostavelHost host;
    host.endProcess = [](int) {}; // nothing here ends the process by itself
    TRostavel m(host);
    m.Limits = limits;
    try {
        // Trimmed, so that a variable holding just blanks counts as unset and the default code
        // page is used.
        const QString name = qEnvironmentVariable("ROSTAVEL_CODEPAGE").trimmed();
        m.InFileText = text::FileText(name.isEmpty() ? text::LegacyCodePage()
                                                     : text::LegacyCodePage::named(name));
    } catch (const text::CodePageError& e) {
        return fail(EX_CONFIG, QStringLiteral("ROSTAVEL_CODEPAGE: %1").arg(e.message()));
    }
    SettingsReading reading;
    try {
        reading = readConnectionSettings(false); // writes nothing back
    } catch (const registry::RegistryError& e) {
        return fail(EX_CONFIG, e.message());
    }
    // The entry text says why there are no settings. The hint about the user is added for anyone
    // but root, for whom a change of user would not help.
    if (!reading.settings)
        return fail(EX_CONFIG,
                    reading.entry + (::geteuid() == 0
                                         ? QString()
                                         : QStringLiteral(" The preview reads the key as the "
                                                          "service does: run it as root or as "
                                                          "the service's user.")));
    const ConnectionSettings& settings = *reading.settings;
    // A paths.ini this user may not read would read as "option off".
    if (const QFileInfo ini(profile::settingsFileName()); ini.exists() && !ini.isReadable())
        return fail(EX_CONFIG, QStringLiteral("%1 cannot be read by this user, so \"Disable Old "
                                              "Employees\" is not known: run the preview as "
                                              "root, or as the service's user with the group "
                                              "%2.")
                                   .arg(ini.filePath(), QStringLiteral(ROSTAVEL_OPERATORS_GROUP)));
    m.ReadImportOptions();

    // The file, read as the cycle reads a file it takes.
    const QByteArray path = QFile::encodeName(fileArgument);
    std::optional<QByteArray> bytes = fs::readWholeFile(path, limits.maxFileBytes);
    // The reason is taken from errno as readWholeFile() left it, so no call that may change errno
    // belongs between the two. EFBIG is reported as the size limit in limits.maxFileBytes, other
    // values by their system text.
    if (!bytes)
        return fail(EX_NOINPUT,
                    QStringLiteral("%1 cannot be read: %2")
                        .arg(fileArgument, QString::fromLocal8Bit(
                                               errno == EFBIG ? "larger than ROSTAVEL_MAX_FILE_MB"
                                                              : ::strerror(errno))));
    const QByteArray fileName = QFile::encodeName(QFileInfo(fileArgument).fileName());
    const QByteArrayView text = m.InFileText.take(*bytes);
    // Copied out of the view that take() returns, so the lines rest on a buffer of their own; it
    // has to stay unchanged for as long as they are used.
    const QByteArray held = text.toByteArray(); // the lines point into it
    const QByteArrayList lines = fs::splitLinesInPlace(held);
    const fs::TextAfterNul afterNul = fs::textAfterNul(held);

    QTemporaryDir scratch; // the SQLite copy; private to this user, gone at the end
    if (!scratch.isValid())
        return fail(EX_UNAVAILABLE, QStringLiteral("no temporary folder for the database's "
                                                   "copy: %1")
                                        .arg(scratch.errorString()));
    PreviewResult result;
    try {
        m.dbData.setConnectionString(
            TRostavel::BuildConnectionString(settings, process::computerName().left(259)));
        m.dbData.open();
        // Opening and trying the lines share one handler: a DbError from either ends the preview
        // with EX_UNAVAILABLE, and no half-filled result is printed.
        result = previewLines(m, fileName, lines, scratch.path());
    } catch (const db::DbError& e) {
        return fail(
            EX_UNAVAILABLE,
            QStringLiteral("the database failed; nothing was changed: %1").arg(e.message()));
    }
    // The rest works from `result` alone, so the connection is not held while the report is
    // written.
    m.dbData.close();

    GuardDecision guard;
    // The guard has a say when the option is on, a limit is set and the deactivations were
    // counted. Otherwise `guard` keeps its defaults and must not be asked, which is why the
    // verdict below tests `guarded` first.
    const bool guarded = m.DisableEmp && limits.maxDeactivations && result.deactivations;
    if (guarded) {
        guard.deactivations = *result.deactivations;
        guard.limit = *limits.maxDeactivations;
        // The number allowed is worked out from the employees active now, so the limit and the
        // counts have to be filled in before it.
        guard.allowed = guard.limit.allowed(guard.deactivations.active);
    }

    // What it found, in the order an operator asks.
    const ImportSummary& s = result.summary;
    // Both values go in through one arg() call: a "%2" within the file name is then printed as it
    // is, where chained calls would replace it.
    print(stdout, QStringLiteral("Preview of %1 against %2: nothing was changed.\n")
                      .arg(fileArgument, databaseShown(settings, result)));
    print(stdout,
          QStringLiteral("\"Disable Old Employees\" is %1; ROSTAVEL_MAX_DEACTIVATIONS is %2.\n")
              .arg(m.DisableEmp ? QStringLiteral("on") : QStringLiteral("off"),
                   limits.maxDeactivations ? limits.maxDeactivations->text()
                                           : QStringLiteral("unset")));
    // The numbers are turned into strings so that all six values fit one arg() call, which keeps a
    // percent sequence in the file name from being filled in.
    QString counts =
        QStringLiteral("%1 would be imported: %2 lines read, %3 employees inserted, %4 "
                       "updated, %5 lines failed, %6 departments created")
            .arg(shown(fileName), QString::number(s.linesRead), QString::number(s.inserted),
                 QString::number(s.updated), QString::number(s.failed),
                 QString::number(s.departmentsCreated));
    // Without a count of deactivations the sentence ends after the departments, rather than
    // claiming that none would be made inactive.
    if (result.deactivations)
        counts += QStringLiteral("; %1 of the %2 active employees made inactive")
                      .arg(result.deactivations->count())
                      .arg(result.deactivations->active);
    print(stdout, counts + QStringLiteral(".\n"));
    // nulAt counts from 0 and the message from 1: a NUL at offset 120 is reported as byte 121.
    if (afterNul.bytes > 0)
        print(stdout, QStringLiteral("A NUL byte at byte %1 ends its text: the %2 bytes after it "
                                     "(%3 lines) would not be imported.\n")
                          .arg(afterNul.nulAt + 1)
                          .arg(afterNul.bytes)
                          .arg(afterNul.lines));
    const FailedLinesReport& report = result.report;
    printLines(QStringLiteral("Lines that cannot be parsed"), report,
               [](const FailedLine& l) { return l.step == FailedStep::NoEmployeeNumber; });
    printLines(QStringLiteral("Lines the database would refuse"), report, [](const FailedLine& l) {
        // Leaves out what the lists before and after it print, the lines without an employee
        // number and the warnings, so that a line is not shown under two headings.
        return !l.isWarning() && l.step != FailedStep::NoEmployeeNumber;
    });
    printLines(QStringLiteral("Lines short of fields (imported all the same)"), report,
               [](const FailedLine& l) { return l.isWarning(); });
    if (!result.inserted.isEmpty())
        print(stdout, QStringLiteral("New employees (%1): %2\n")
                          .arg(result.inserted.size())
                          .arg(listed(result.inserted)));
    // The optional is tested before its count is read; a count of 0 prints no list, as the totals
    // above already give it.
    if (result.deactivations && result.deactivations->count() > 0)
        print(stdout, QStringLiteral("Made inactive (%1): %2\n")
                          .arg(result.deactivations->count())
                          .arg(listed(result.deactivations->numbers)));
    if (!result.departments.isEmpty())
        print(stdout, QStringLiteral("New departments (%1): %2\n")
                          .arg(result.departments.size())
                          .arg(listed(result.departments)));
    if (result.mode == PreviewResult::Mode::LookUpsOnly)
        print(stdout, QStringLiteral("On this database the preview only looks rows up: what the "
                                     "database would refuse is known only on SQLite and "
                                     "PostgreSQL, so no line is reported as refused here.\n"));

    // The status is settled from the weakest finding to the strongest, each later block
    // overwriting the one before. A file with failing lines that the guard would hold thus ends
    // with 2, not 1, and the guard also outranks lines left untried. Moving a block changes which
    // finding a calling script sees.
    int status = report.listsFailures() ? kLinesFail : kClean;
    QString verdict = status == kLinesFail ? QStringLiteral("%1 lines would fail").arg(s.failed)
                                           : QStringLiteral("the file would import cleanly");
    // The report can list a failure while no line counts as failed: a refused department. "0 lines
    // would fail" would contradict the exit status, so the verdict names the department instead.
    if (status == kLinesFail && s.failed == 0)
        verdict = QStringLiteral("a department would be refused");
    // 0 means that no line was left untried; otherwise it is the first line that was only looked
    // up. EX_UNAVAILABLE replaces even a good result here, because a refusal among those lines
    // would have gone unseen. Unlike the failures that go through fail(), this one comes after a
    // full report on stdout.
    if (result.notTriedFrom > 0) {
        status = EX_UNAVAILABLE;
        verdict = QStringLiteral("another writer held rows of Emp for longer than %1 ms, so from "
                                 "line %2 on the lines were only looked up, not tried; run the "
                                 "preview again when the service is between files")
                      .arg(kPreviewLockTimeoutMs)
                      .arg(result.notTriedFrom);
    }
    // Comes last so that a held file is reported as held whatever its lines would do.
    if (guarded && guard.holds()) {
        status = kHeld;
        verdict = QStringLiteral("the service would hold this file: it %1").arg(guard.whyText());
    }
    print(stdout, QStringLiteral("Result: %1 (exit status %2).\n").arg(verdict).arg(status));
    return status;
}

} // namespace rostavel
