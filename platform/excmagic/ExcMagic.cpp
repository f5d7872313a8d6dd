#include "platform/excmagic/ExcMagic.h"

#include "platform/error/Exception.h"
#include "platform/excmagic/ReportFile.h"
#include "platform/fs/FileAppend.h"
#include "platform/process/ExecutableDir.h"

#include <QDateTime>
#include <QFileInfo>
#include <cstdio>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace rostavel::excmagic {
namespace {

using process::executablePath;

QString defaultLogFile() {
    return process::executableDir() + QStringLiteral("ExcMagic.Log");
}

// The calling thread's name ("RostavelService" for the main thread,
// "dispatcher", "service" for the service framework's threads).
QString threadName() {
    char name[32] = {};
    if (::pthread_getname_np(::pthread_self(), name, sizeof name) != 0)
        return QString();
    return QString::fromLocal8Bit(name);
}

} // namespace

QString TExcMagic::DialogText(const std::exception& e) const {
    const QString module = QFileInfo(executablePath()).fileName();
    const void* address = nullptr;
    if (auto* own = dynamic_cast<const Exception*>(&e); own && !own->stack().empty())
        address = own->stack().front();
    return QStringLiteral("Exception '%1' in module %2 at %3\n%4")
        .arg(exceptionClassName(e), module,
             QStringLiteral("%1").arg(quintptr(address), 8, 16, QLatin1Char('0')).toUpper(),
             messageOf(e));
}

void TExcMagic::LogHandledException(const std::exception& e) {
    {
        std::lock_guard lock(mutex);
        if (!LogHandled)
            return;
    }
    LogUnhandledException(e);
}

void TExcMagic::ShowDialog(const std::exception& e) {
    try {
        std::function<void(const QString&, const QString&)> handler;
        QString title;
        {
            std::lock_guard lock(mutex);
            if (!Enabled || !(Options & excShowDialog))
                return;
            handler = DialogHandler;
            title = DialogTitle;
        }
        const QString text = DialogText(e);
        if (handler) {
            handler(title, text);
        } else {
            const QByteArray out = (title + QStringLiteral(": ") + text).toLocal8Bit() + '\n';
            std::fputs(out.constData(), stderr);
        }
    } catch (...) {
        // A dialog that cannot be shown must not turn one failure into two.
    }
}

void TExcMagic::LogUnhandledException(const std::exception& e) {
    try {
        std::lock_guard lock(mutex);
        if (!Enabled || !LogEnabled)
            return;
        QString report;
        report += QStringLiteral("=== %1 | thread %2 (%3)\n")
                      .arg(QDateTime::currentDateTime().toString(Qt::ISODateWithMs))
                      .arg(::gettid())
                      .arg(threadName());
        report +=
            QStringLiteral("Class: %1\nMessage: %2\n").arg(exceptionClassName(e), messageOf(e));
        if (auto* own = dynamic_cast<const Exception*>(&e)) {
            report += QStringLiteral("Call stack:\n");
            int depth = 0;
            for (const QString& line : describeStack(own->stack())) {
                if (depth++ >= CallStackDepth)
                    break;
                report += QStringLiteral("  ") + line + QLatin1Char('\n');
            }
        }
        report += QLatin1Char('\n');
        // A report that cannot be written is dropped: the reporter must never
        // turn one failure into two. A link in the log's place is refused
        // (see ReportFile.h), with a line on stderr.
        const int fd = openReportFile(
            QFile::encodeName(LogFile.isEmpty() ? defaultLogFile() : LogFile).constData(), 0640);
        if (fd >= 0) {
            fs::writeAll(fd, report.toUtf8()); // one O_APPEND write sequence per report
            ::close(fd);
        }
    } catch (...) {
        // Reporting is best effort: a failure here must not escape a catch block.
    }
}

TExcMagic* ExcMagic() {
    static TExcMagic reporter; // made on first use, which is before main (below)
    return &reporter;
}

namespace {
// Made and switched on while the program initialises, before main runs.
struct BeforeMain {
    // Nothing before main could catch a throw: it ends the program either way.
    BeforeMain() noexcept {
        ExcMagic();
        installCrashHandlers();
    }
} g_beforeMain;
} // namespace

} // namespace rostavel::excmagic
