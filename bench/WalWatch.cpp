/*
 * Samples a log file's size on a background thread that alone raises the shared peak until stop()
 * joins it and takes one last sample.
 */
#include "bench/WalWatch.h"

#include <QFile>
#include <chrono>
#include <sys/stat.h>

namespace rostavel::bench {

namespace {

qint64 sizeOf(const QByteArray& path) {
    struct stat st {};
    return ::stat(path.constData(), &st) == 0 ? qint64(st.st_size) : 0;
}

} // namespace

WalWatch::WalWatch(const QString& databaseFile) : m_path(QFile::encodeName(databaseFile) + "-wal") {
    m_peak = sizeOf(m_path);
    m_thread = std::thread([this] {
        while (!m_stop.load(std::memory_order_relaxed)) {
            const qint64 now = sizeOf(m_path);
            // Load and store can be separate steps because no other thread writes the peak while
            // this loop runs.
            if (now > m_peak.load(std::memory_order_relaxed))
                m_peak.store(now, std::memory_order_relaxed);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
}

WalWatch::~WalWatch() {
    stop();
}

qint64 WalWatch::size() const {
    return sizeOf(m_path);
}

qint64 WalWatch::stop() {
    // Once joined, later calls, including the destructor's, skip this and return the same peak.
    if (m_thread.joinable()) {
        m_stop = true;
        m_thread.join();
        // Catches growth during the thread's final sleep.
        const qint64 last = sizeOf(m_path);
        if (last > m_peak)
            m_peak = last;
    }
    return m_peak;
}

} // namespace rostavel::bench
