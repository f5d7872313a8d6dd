#pragma once

#include <QString>
#include <atomic>
#include <thread>

namespace rostavel::bench {

// Watches the size of a SQLite database's write-ahead log (the file
// "<database>-wal") from a thread of its own, every 2 ms, while a contender
// runs: how far the log grew is what decides how long each read walks it
// and how much the kernel writes. A missing log counts as size 0.
class WalWatch {
public:
    explicit WalWatch(const QString& databaseFile);
    ~WalWatch();
    WalWatch(const WalWatch&) = delete;
    WalWatch& operator=(const WalWatch&) = delete;

    // The log's size now, in bytes.
    qint64 size() const;
    // Stops watching; the largest size seen since the start, in bytes.
    qint64 stop();

private:
    QByteArray m_path;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_peak{0};
    std::thread m_thread;
};

} // namespace rostavel::bench
