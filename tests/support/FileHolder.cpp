#include "tests/support/FileHolder.h"

namespace rostavel::test {

FileHolder::FileHolder(const QString& path, Mode mode) {
    // The shell says "ready" once the file is open, then sleeps holding it
    // until it is killed; a shell that cannot open it ends without a word.
    m_proc.start(QStringLiteral("sh"),
                 {QStringLiteral("-c"),
                  QStringLiteral("exec 3%1\"$1\"; echo ready; exec sleep infinity")
                      .arg(mode == Writing ? QLatin1String(">>") : QLatin1String("<")),
                  QStringLiteral("sh"), path});
    m_ok = m_proc.waitForReadyRead(-1);
}

void FileHolder::close() {
    if (m_proc.state() != QProcess::NotRunning) {
        m_proc.kill();
        m_proc.waitForFinished(-1); // the file is let go once the process is gone
    }
}

} // namespace rostavel::test
