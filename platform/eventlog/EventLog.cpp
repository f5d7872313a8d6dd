#include "platform/eventlog/EventLog.h"

#include "platform/process/ExecutableDir.h"
#include "platform/process/FileAppend.h"

#include <systemd/sd-journal.h>

#include <QDateTime>
#include <QFileInfo>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace rostavel::eventlog {
namespace {

std::atomic<bool> g_stderr{false};
std::mutex g_mutex; // keeps lines of concurrent writers whole

const char* typeName(EntryType type) {
    switch (type) {
    case EntryType::Error: return "Error";
    case EntryType::Warning: return "Warning";
    case EntryType::Information: return "Information";
    case EntryType::Debug: return "Debug";
    }
    return "Error";
}

bool appendToFile(const QByteArray& path, const QString& source, EntryType type,
                  const QString& text) {
    QString flat = text;
    flat.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('\n'), QLatin1String("\\n"));
    const QByteArray line = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8() +
                            '\t' + source.toUtf8() + '\t' + typeName(type) + '\t' +
                            flat.toUtf8() + '\n';
    return process::appendToFile(path, line, 0644); // lines of processes do not interleave
}

void writeToStderr(const QString& source, EntryType type, const QString& text) {
    const QByteArray prefix = "<" + QByteArray::number(priorityOf(type)) + ">";
    QByteArray out;
    for (const QString& line : text.split(QLatin1Char('\n')))
        out += prefix + source.toUtf8() + ": " + line.toUtf8() + '\n';
    process::writeAll(STDERR_FILENO, out); // nowhere left to report a failure
}

} // namespace

int priorityOf(EntryType type) {
    switch (type) {
    case EntryType::Error: return 3;
    case EntryType::Warning: return 4;
    case EntryType::Information: return 6;
    case EntryType::Debug: return 7;
    }
    return 3;
}

void ReportEvent(const QString& source, EntryType type, const QString& text) {
    std::lock_guard lock(g_mutex);
    const QByteArray file = qgetenv("ROSTAVEL_EVENTLOG_FILE");
    if (!file.isEmpty() && appendToFile(file, source, type, text))
        return;
    if (!g_stderr.load()) {
        const QByteArray message = "MESSAGE=" + text.toUtf8();
        const QByteArray priority = "PRIORITY=" + QByteArray::number(priorityOf(type));
        const QByteArray identifier = "SYSLOG_IDENTIFIER=" + source.toUtf8();
        if (sd_journal_send("%s", message.constData(), "%s", priority.constData(), "%s",
                            identifier.constData(), nullptr) >= 0)
            return;
    }
    writeToStderr(source, type, text);
}

void useStderr(bool on) { g_stderr.store(on); }

QString executableSource() {
    const QString path = process::executablePath();
    return path.isEmpty() ? QStringLiteral("RostavelService") : QFileInfo(path).fileName();
}

} // namespace rostavel::eventlog
