#include "platform/eventlog/EventLog.h"

#include "platform/fs/FileAppend.h"
#include "platform/process/ExecutableDir.h"

#include <QDateTime>
#include <QFileInfo>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sys/uio.h>
#include <systemd/sd-journal.h>
#include <unistd.h>
#include <vector>

namespace rostavel::eventlog {
namespace {

std::atomic<bool> g_stderr{false};
std::mutex g_mutex; // keeps lines of concurrent writers whole

// The file sink the program chose at start (empty: none). A function's own
// static, so that it exists whenever the first entry is written.
QByteArray& fileSink() {
    static QByteArray file;
    return file;
}

const char* typeName(EntryType type) {
    switch (type) {
    case EntryType::Error:
        return "Error";
    case EntryType::Warning:
        return "Warning";
    case EntryType::Information:
        return "Information";
    case EntryType::Debug:
        return "Debug";
    }
    return "Error";
}

// One line of the file sink: backslash, line break and tab escaped.
QByteArray flat(QByteArray bytes) {
    return bytes.replace('\\', "\\\\").replace('\n', "\\n").replace('\t', "\\t");
}

bool appendToFile(const QByteArray& path, const QString& source, EntryType type,
                  const QString& text, const Fields& fields) {
    QByteArray line = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8() + '\t' +
                      source.toUtf8() + '\t' + typeName(type) + '\t' + flat(text.toUtf8());
    for (const Field& f : fields)
        if (validFieldName(f.name))
            line += '\t' + f.name + '=' + flat(f.value);
    line += '\n';
    return fs::appendToFile(path, line, 0644); // lines of processes do not interleave
}

void writeToStderr(const QString& source, EntryType type, const QString& text,
                   const Fields& fields) {
    const QByteArray prefix =
        "<" + QByteArray::number(priorityOf(type)) + ">" + source.toUtf8() + ": ";
    QByteArray out;
    for (const QString& line : text.split(QLatin1Char('\n')))
        out += prefix + line.toUtf8() + '\n';
    for (const Field& f : fields)
        if (validFieldName(f.name))
            out += prefix + "    " + f.name + '=' + QByteArray(f.value).replace('\n', "\\n") + '\n';
    fs::writeAll(STDERR_FILENO, out); // nowhere left to report a failure
}

// Where journald listens. sd_journal_sendv reports success when nothing
// listens there (a machine or container without journald): the entry would
// be dropped without a word, so it goes to stderr instead.
constexpr char kJournalSocket[] = "/run/systemd/journal/socket";

bool sendToJournal(const QString& source, EntryType type, const QString& text,
                   const Fields& fields) {
    if (::access(kJournalSocket, F_OK) != 0)
        return false;
    QByteArrayList parts;
    parts << "MESSAGE=" + text.toUtf8() << "PRIORITY=" + QByteArray::number(priorityOf(type))
          << "SYSLOG_IDENTIFIER=" + source.toUtf8();
    for (const Field& f : fields)
        if (validFieldName(f.name))
            parts << f.name + '=' + f.value; // binary-safe: iovecs carry lengths
    std::vector<iovec> iov;
    iov.reserve(size_t(parts.size()));
    for (QByteArray& p : parts)
        iov.push_back(iovec{p.data(), size_t(p.size())});
    return sd_journal_sendv(iov.data(), int(iov.size())) >= 0;
}

} // namespace

int priorityOf(EntryType type) {
    switch (type) {
    case EntryType::Error:
        return 3;
    case EntryType::Warning:
        return 4;
    case EntryType::Information:
        return 6;
    case EntryType::Debug:
        return 7;
    }
    return 3;
}

bool validFieldName(const QByteArray& name) {
    if (name.isEmpty() || name.size() > 64 || name.front() == '_')
        return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    // The entry's own fields are set here, from its text, type and source.
    return name != "MESSAGE" && name != "PRIORITY" && name != "SYSLOG_IDENTIFIER";
}

void ReportEvent(const QString& source, EntryType type, const QString& text, const Fields& fields) {
    std::lock_guard lock(g_mutex);
    const QByteArray& file = fileSink();
    if (!file.isEmpty() && appendToFile(file, source, type, text, fields))
        return;
    if (!g_stderr.load() && sendToJournal(source, type, text, fields))
        return;
    writeToStderr(source, type, text, fields);
}

void useFile(const QByteArray& file) {
    std::lock_guard lock(g_mutex);
    fileSink() = file;
}

QByteArray fileInUse() {
    std::lock_guard lock(g_mutex);
    return fileSink();
}

void useStderr(bool on) {
    g_stderr.store(on);
}

QString executableSource() {
    const QString path = process::executablePath();
    return path.isEmpty() ? QStringLiteral("RostavelService") : QFileInfo(path).fileName();
}

} // namespace rostavel::eventlog
