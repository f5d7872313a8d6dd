#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

// The progress of the file being imported, for the service's status text:
// "Running: importing staff.csv, 45,000 of 100,000 lines". A short file
// shows nothing (the first text comes about two seconds into the file), and
// a long one updates at most once a second, so that the status line costs
// the import nothing worth measuring: a call per line reads a monotonic
// clock and compares.
//
// Intended use, by the import cycle, for each file:
//   ImportProgress progress(fileName, InFile.size());
//   for each line i (0-based) ... after the line:
//       if (auto text = progress.lineDone(i + 1))
//           servicehost::setStatusDetail(*text);
//   ... the file's summary then replaces the text (setStatusDetail(summary.text())).
namespace rostavel {

class ImportProgress {
public:
    // Milliseconds on a monotonic clock.
    using Clock = std::function<qint64()>;

    static constexpr qint64 kFirstAfterMs = 2000;
    static constexpr qint64 kIntervalMs = 1000;

    ImportProgress(QByteArray fileName, qsizetype totalLines, Clock clock = steadyClock());

    // Called after each line with the number of lines done so far. Gives
    // the status text when one is due, else nothing. `stopping`: a stop
    // waits for the file ("finishing" instead of "importing").
    std::optional<QString> lineDone(qsizetype linesDone, bool stopping = false);

    // "importing staff.csv, 45,000 of 100,000 lines" (thousands separated
    // by commas, whatever the locale); "finishing staff.csv, ..." while a
    // stop waits for it.
    static QString text(const QByteArray& fileName, qsizetype done, qsizetype total,
                        bool stopping = false);

    static Clock steadyClock();

private:
    QByteArray m_fileName;
    qsizetype m_total;
    Clock m_clock;
    qint64 m_nextAt; // clock time at which the next text is due
};

// A count with "," between groups of three digits: 45000 -> "45,000".
QString groupedCount(qsizetype n);

} // namespace rostavel
