#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QElapsedTimer>
#include <QHash>
#include <sys/stat.h>

namespace rostavel {

// Whether a waiting file has stopped changing, told from what the polls
// saw of it. On a file system where no read lease keeps writers out (a
// share that another machine writes), a file counts as written once its
// size and modification time (and the file itself) stayed the same for the
// settle time between polls; the wait is never a sleep inside a tick.
class SettleWatch {
public:
    SettleWatch() { m_clock.start(); }

    // True once the file `name` has been seen in this very state for at
    // least `settleMs`; a first look, or a changed state, starts the wait
    // anew (and is settled at once only when settleMs is 0).
    bool settled(const QByteArray& name, const struct stat& state, int settleMs);

    // The file was taken: a file of that name later is a new one.
    void forget(const QByteArray& name) { m_seen.remove(name); }
    // Forgets every name but these (the files waiting now), so that what is
    // kept stays as small as the folder's backlog.
    void forgetAllBut(const QByteArrayList& names);

private:
    struct Seen {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        qint64 modifiedNs = 0;
        qint64 sinceMs = 0; // the clock when this state was first seen
    };
    QHash<QByteArray, Seen> m_seen;
    QElapsedTimer m_clock; // monotonic: a clock set back never settles a file early
};

} // namespace rostavel
