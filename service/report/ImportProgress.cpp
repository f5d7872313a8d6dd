/*
 * Turns a call per line into occasional status texts by comparing a clock reading with the time
 * the next text is due.
 */
#include "service/report/ImportProgress.h"

namespace rostavel {

QString groupedCount(qsizetype n) {
    const QString digits = QString::number(n < 0 ? -n : n);
    QString out;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three: for 45000 that is i = 2,
        // with three left.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += u',';
        out += digits[i];
    }
    return n < 0 ? u'-' + out : out;
}

ImportProgress::Clock ImportProgress::steadyClock() {
    return [] {
        return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count());
    };
}

// m_nextAt is set by calling m_clock, so m_clock must stay declared before it in the class.
ImportProgress::ImportProgress(QByteArray fileName, qsizetype totalLines, Clock clock)
    : m_fileName(std::move(fileName)), m_total(totalLines), m_clock(std::move(clock)),
      m_nextAt(m_clock() + kFirstAfterMs) {}

std::optional<QString> ImportProgress::lineDone(qsizetype linesDone, bool stopping) {
    const qint64 now = m_clock();
    if (now < m_nextAt)
        return std::nullopt;
    // Counted from now, not from the old due time, so one slow line is not followed by a burst of
    // overdue texts.
    m_nextAt = now + kIntervalMs;
    return text(m_fileName, linesDone, m_total, stopping);
}

QString ImportProgress::text(const QByteArray& fileName, qsizetype done, qsizetype total,
                             bool stopping) {
    // File names are file-system bytes: shown as the locale decodes them.
    return QStringLiteral("%1 %2, %3 of %4 lines")
        .arg(stopping ? QStringLiteral("finishing") : QStringLiteral("importing"),
             QString::fromLocal8Bit(fileName), groupedCount(done), groupedCount(total));
}

} // namespace rostavel
