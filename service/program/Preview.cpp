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

enum Status { kClean = 0, kLinesFail = 1, kHeld = 2 };

// Items of a list printed before "and N more".
constexpr qsizetype kListed = 20;

void print(FILE* to, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), to);
}

int fail(int status, const QString& text) {
    print(stderr, QStringLiteral("RostavelService --preview: %1\n").arg(text));
    return status;
}

QString shown(const QByteArray& bytes) {
    return QString::fromLocal8Bit(bytes);
}

// "a, b, c and 7 more"
QString listed(const QStringList& items) {
    QStringList shownItems = items.first(std::min(items.size(), kListed));
    for (QString& item : shownItems)
        if (item.isNull())
            item = QStringLiteral("(no number)");
    QString text = shownItems.join(QStringLiteral(", "));
    if (items.size() > kListed)
        text += QStringLiteral(" and %1 more").arg(items.size() - kListed);
    return text;
}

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

// A step that could not go on: the exit status the preview ends with, its
// message already said.
using Ended = std::optional<int>;

// The settings the service reads at start-up, refused as it refuses them:
// the limits and the code page into the module, the database settings into
// `connection`, and the import options.
Ended readServiceSettings(TRostavel& m, ConnectionSettings& connection) {
    QString problem;
    m.Limits = ImportLimits::fromSettings(m.host().environment, &problem);
    if (!problem.isEmpty())
        return fail(EX_CONFIG, problem);
    try {
        m.InFileText = text::FileText(legacyCodePageOf(m.host().environment));
    } catch (const text::CodePageError& e) {
        return fail(EX_CONFIG, QStringLiteral("ROSTAVEL_CODEPAGE: %1").arg(e.message()));
    }
    SettingsReading reading;
    try {
        reading = readConnectionSettings(false); // writes nothing back
    } catch (const registry::RegistryError& e) {
        return fail(EX_CONFIG, e.message());
    }
    if (!reading.settings)
        return fail(EX_CONFIG,
                    reading.entry + (::geteuid() == 0
                                         ? QString()
                                         : QStringLiteral(" The preview reads the key as the "
                                                          "service does: run it as root or as "
                                                          "the service's user.")));
    connection = *reading.settings;
    // A paths.ini this user may not read would read as "option off".
    if (const QFileInfo ini(profile::settingsFileName()); ini.exists() && !ini.isReadable())
        return fail(EX_CONFIG, QStringLiteral("%1 cannot be read by this user, so \"Disable Old "
                                              "Employees\" is not known: run the preview as "
                                              "root, or as the service's user with the group "
                                              "%2.")
                                   .arg(ini.filePath(), QStringLiteral(ROSTAVEL_OPERATORS_GROUP)));
    m.ReadImportOptions();
    return std::nullopt;
}

// The file as the cycle reads a file it takes.
struct PreviewFile {
    QByteArray fileName; // its name in the report's lines
    QByteArray held;     // its text; the lines point into it
    QByteArrayList lines;
    fs::TextAfterNul afterNul;
};

Ended loadFile(TRostavel& m, const QString& fileArgument, PreviewFile& file) {
    const QByteArray path = QFile::encodeName(fileArgument);
    std::optional<QByteArray> bytes = fs::readWholeFile(path, m.Limits.maxFileBytes);
    if (!bytes)
        return fail(EX_NOINPUT,
                    QStringLiteral("%1 cannot be read: %2")
                        .arg(fileArgument, QString::fromLocal8Bit(
                                               errno == EFBIG ? "larger than ROSTAVEL_MAX_FILE_MB"
                                                              : ::strerror(errno))));
    file.fileName = QFile::encodeName(QFileInfo(fileArgument).fileName());
    file.held = m.InFileText.take(*bytes).toByteArray();
    file.lines = fs::splitLinesInPlace(file.held);
    file.afterNul = fs::textAfterNul(file.held);
    return std::nullopt;
}

// Opens the database and runs the lines on it (on SQLite on a copy in a
// folder of this user's that goes with the step).
Ended runOnDatabase(TRostavel& m, const ConnectionSettings& connection, const PreviewFile& file,
                    PreviewResult& result) {
    QTemporaryDir scratch; // the SQLite copy; private to this user, gone at the end
    if (!scratch.isValid())
        return fail(EX_UNAVAILABLE, QStringLiteral("no temporary folder for the database's "
                                                   "copy: %1")
                                        .arg(scratch.errorString()));
    try {
        m.dbData.setConnectionString(
            TRostavel::BuildConnectionString(connection, process::computerName().left(259)));
        m.dbData.open();
        result = previewLines(m, file.fileName, file.lines, scratch.path());
    } catch (const db::DbError& e) {
        return fail(
            EX_UNAVAILABLE,
            QStringLiteral("the database failed; nothing was changed: %1").arg(e.message()));
    }
    m.dbData.close();
    return std::nullopt;
}

// What the deactivation guard would decide; none when it would not look
// (the option off, no limit set, or nothing counted).
std::optional<GuardDecision> guardDecision(const TRostavel& m, const PreviewResult& result) {
    if (!(m.DisableEmp && m.Limits.maxDeactivations && result.deactivations))
        return std::nullopt;
    GuardDecision guard;
    guard.deactivations = *result.deactivations;
    guard.limit = *m.Limits.maxDeactivations;
    guard.allowed = guard.limit.allowed(guard.deactivations.active);
    return guard;
}

// What it found, in the order an operator asks.
void printFindings(const TRostavel& m, const QString& fileArgument,
                   const ConnectionSettings& connection, const PreviewFile& file,
                   const PreviewResult& result) {
    const ImportSummary& s = result.summary;
    print(stdout, QStringLiteral("Preview of %1 against %2: nothing was changed.\n")
                      .arg(fileArgument, databaseShown(connection, result)));
    print(stdout,
          QStringLiteral("\"Disable Old Employees\" is %1; ROSTAVEL_MAX_DEACTIVATIONS is %2.\n")
              .arg(m.DisableEmp ? QStringLiteral("on") : QStringLiteral("off"),
                   m.Limits.maxDeactivations ? m.Limits.maxDeactivations->text()
                                             : QStringLiteral("unset")));
    QString counts =
        QStringLiteral("%1 would be imported: %2 lines read, %3 employees inserted, %4 "
                       "updated, %5 lines failed, %6 departments created")
            .arg(shown(file.fileName), QString::number(s.linesRead), QString::number(s.inserted),
                 QString::number(s.updated), QString::number(s.failed),
                 QString::number(s.departmentsCreated));
    if (result.deactivations)
        counts += QStringLiteral("; %1 of the %2 active employees made inactive")
                      .arg(result.deactivations->count())
                      .arg(result.deactivations->active);
    print(stdout, counts + QStringLiteral(".\n"));
    if (file.afterNul.bytes > 0)
        print(stdout, QStringLiteral("A NUL byte at byte %1 ends its text: the %2 bytes after it "
                                     "(%3 lines) would not be imported.\n")
                          .arg(file.afterNul.nulAt + 1)
                          .arg(file.afterNul.bytes)
                          .arg(file.afterNul.lines));
    const FailedLinesReport& report = result.report;
    printLines(QStringLiteral("Lines that cannot be parsed"), report,
               [](const FailedLine& l) { return l.step == FailedStep::NoEmployeeNumber; });
    printLines(QStringLiteral("Lines the database would refuse"), report, [](const FailedLine& l) {
        return !l.isWarning() && l.step != FailedStep::NoEmployeeNumber;
    });
    printLines(QStringLiteral("Lines short of fields (imported all the same)"), report,
               [](const FailedLine& l) { return l.isWarning(); });
    if (!result.inserted.isEmpty())
        print(stdout, QStringLiteral("New employees (%1): %2\n")
                          .arg(result.inserted.size())
                          .arg(listed(result.inserted)));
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
}

// The verdict line; returns the exit status it names.
int printVerdict(const PreviewResult& result, const std::optional<GuardDecision>& guard) {
    const ImportSummary& s = result.summary;
    int status = result.report.listsFailures() ? kLinesFail : kClean;
    QString verdict = status == kLinesFail ? QStringLiteral("%1 lines would fail").arg(s.failed)
                                           : QStringLiteral("the file would import cleanly");
    if (status == kLinesFail && s.failed == 0)
        verdict = QStringLiteral("a department would be refused");
    if (result.notTriedFrom > 0) {
        status = EX_UNAVAILABLE;
        verdict = QStringLiteral("another writer held rows of Emp for longer than %1 ms, so from "
                                 "line %2 on the lines were only looked up, not tried; run the "
                                 "preview again when the service is between files")
                      .arg(kPreviewLockTimeoutMs)
                      .arg(result.notTriedFrom);
    }
    if (guard && guard->holds()) {
        status = kHeld;
        verdict = QStringLiteral("the service would hold this file: it %1").arg(guard->whyText());
    }
    print(stdout, QStringLiteral("Result: %1 (exit status %2).\n").arg(verdict).arg(status));
    return status;
}

} // namespace

int RunPreview(const QString& fileArgument, const EnvironmentSettings& settings) {
    TRostavelHost host;
    host.endProcess = [](int) {}; // nothing here ends the process by itself
    host.environment = settings;
    TRostavel m(host);
    ConnectionSettings connection;
    PreviewFile file;
    PreviewResult result;
    if (const Ended ended = readServiceSettings(m, connection))
        return *ended;
    if (const Ended ended = loadFile(m, fileArgument, file))
        return *ended;
    if (const Ended ended = runOnDatabase(m, connection, file, result))
        return *ended;
    printFindings(m, fileArgument, connection, file, result);
    return printVerdict(result, guardDecision(m, result));
}

} // namespace rostavel
