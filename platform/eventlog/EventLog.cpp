#include "platform/eventlog/EventLog.h"

#include <systemd/sd-journal.h>

#include <QDateTime>
#include <QFileInfo>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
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

void writeAll(int fd, const QByteArray& bytes) {
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // a log that cannot be written must not take the program down
        p += n;
        left -= n;
    }
}

bool appendToFile(const QByteArray& path, const QString& source, EntryType type,
                  const QString& text) {
    QString flat = text;
    flat.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('\n'), QLatin1String("\\n"));
    const QByteArray line = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8() +
                            '\t' + source.toUtf8() + '\t' + typeName(type) + '\t' +
                            flat.toUtf8() + '\n';
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    writeAll(fd, line); // one write with O_APPEND: lines of processes do not interleave
    ::close(fd);
    return true;
}

void writeToStderr(const QString& source, EntryType type, const QString& text) {
    const QByteArray prefix = "<" + QByteArray::number(priorityOf(type)) + ">";
    QByteArray out;
    for (const QString& line : text.split(QLatin1Char('\n')))
        out += prefix + source.toUtf8() + ": " + line.toUtf8() + '\n';
    writeAll(STDERR_FILENO, out);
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
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return QStringLiteral("RostavelService");
    return QFileInfo(QString::fromLocal8Bit(buf, n)).fileName();
}

} // namespace rostavel::eventlog
