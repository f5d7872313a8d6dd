/*
 * Remembers each waiting file's last state and when it was first seen, so that repeated polls can
 * tell when it has stopped changing.
 */
#include "service/cycle/SettleWatch.h"

#include "platform/fs/Folder.h"

#include <QSet>

namespace rostavel {

bool SettleWatch::settled(const QByteArray& name, const struct stat& state, int settleMs) {
    const qint64 now = m_clock.elapsed();
    const Seen current{state.st_dev, state.st_ino, state.st_size, fs::modifiedNs(state), now};
    const auto it = m_seen.constFind(name);
    if (it == m_seen.cend() || it->device != current.device || it->inode != current.inode ||
        it->size != current.size || it->modifiedNs != current.modifiedNs) {
        m_seen.insert(name, current);
        return settleMs <= 0;
    }
    // The start time stays while nothing changes: first seen at 2000 with settleMs 5000, the file
    // is settled from 7000 on.
    return now - it->sinceMs >= settleMs;
}

void SettleWatch::forgetAllBut(const QByteArrayList& names) {
    if (m_seen.isEmpty())
        return;
    const QSet<QByteArray> waiting(names.cbegin(), names.cend());
    m_seen.removeIf([&waiting](const auto& entry) { return !waiting.contains(entry.key()); });
}

} // namespace rostavel
