/*
 * Receives state reports on a datagram socket whose path is in NOTIFY_SOCKET while the object
 * lives. The variable is process-wide, so two instances at once would overwrite each other's
 * setting. until() draws on next(), and both consume what they read.
 */
#include "tests/service/NotifySocket.h"

#include <QFile>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

NotifySocket::NotifySocket(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/notify"));
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    qstrncpy(addr.sun_path, path.constData(), sizeof addr.sun_path);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    qputenv("NOTIFY_SOCKET", path);
}

NotifySocket::~NotifySocket() {
    qunsetenv("NOTIFY_SOCKET");
    ::close(m_fd);
}

QByteArray NotifySocket::next() {
    pollfd p{m_fd, POLLIN, 0};
    int ready = 0;
    // A signal can interrupt the wait, which then starts again; other errors end it.
    while ((ready = ::poll(&p, 1, -1)) < 0 && errno == EINTR) {
    }
    if (ready <= 0)
        return QByteArray();
    char buf[4096];
    // One recv() takes one whole datagram, so messages never run together; bytes beyond 4096 are
    // dropped.
    const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
    return n > 0 ? QByteArray(buf, n) : QByteArray();
}

QList<QByteArray> NotifySocket::until(const QByteArray& text) {
    QList<QByteArray> seen;
    for (;;) {
        const QByteArray m = next();
        // An empty datagram also ends the search here, and the messages already read are
        // discarded.
        if (m.isEmpty())
            return {};
        seen << m;
        if (m.contains(text))
            return seen;
    }
}
