#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// A real sd_notify socket for tests: binds a datagram socket in a folder and
// points NOTIFY_SOCKET at it, so that the service host's state reports can
// be read back as the service manager would receive them.
class NotifySocket {
public:
    explicit NotifySocket(const QString& folder);
    ~NotifySocket();

    // The next message, or empty after timeoutMs without one.
    QByteArray next(int timeoutMs = 5000);

    // Reads messages until one contains the text; returns every message read
    // on the way, the matching one last. Empty list on time-out.
    QList<QByteArray> until(const QByteArray& text, int timeoutMs = 5000);

private:
    int m_fd = -1;
};
