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

    // The next message, once there is one (empty if the socket fails). No
    // limit of its own: ctest's limit catches a message that never comes.
    QByteArray next();

    // Reads messages until one contains the text; returns every message read
    // on the way, the matching one last. Empty list if the socket fails.
    QList<QByteArray> until(const QByteArray& text);

private:
    int m_fd = -1;
};
