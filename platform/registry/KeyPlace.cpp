#include "platform/registry/KeyPlace.h"

#include "platform/fs/NoFollowFile.h"
#include "platform/registry/RegistryError.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rostavel::registry {
namespace {

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kKeyFileMode = 0600;

enum class Match { WithoutCase, Exactly };

// The entry of `folder` that equals `name`: with Match::WithoutCase the
// exact spelling when it exists, else the first in byte order that equals
// it without regard to case. Empty when there is none (or the folder cannot
// be listed: the key is then as unreachable as a missing one).
QByteArray matchEntry(const fs::Folder& folder, const QString& name, Match match) {
    QByteArray exact = QFile::encodeName(name);
    if (folder.entry(exact))
        return exact;
    if (match == Match::Exactly)
        return QByteArray();
    QByteArrayList names;
    try {
        names = fs::entryNames(folder);
    } catch (const fs::FsError&) {
        return QByteArray();
    }
    std::sort(names.begin(), names.end());
    for (const QByteArray& e : names)
        if (QFile::decodeName(e).compare(name, Qt::CaseInsensitive) == 0)
            return e;
    return QByteArray();
}

// Creates the empty key file, whatever the umask says; a file that another
// process created meanwhile is taken as it is.
bool createKeyFile(const fs::Folder& folder, const QByteArray& name) {
    const int fd = ::openat(folder.fd(), name.constData(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kKeyFileMode);
    if (fd < 0)
        return errno == EEXIST;
    (void)::fchmod(fd, kKeyFileMode);
    (void)::fsync(fd);
    ::close(fd);
    return true;
}

std::optional<KeyPlace> walk(const QString& root, const QStringList& steps, bool canCreate,
                             Match match) {
    if (steps.isEmpty())
        return std::nullopt;
    if (canCreate && !QDir().mkpath(root))
        return std::nullopt;
    QString path = root;
    try {
        fs::Folder folder = fs::Folder::open(QFile::encodeName(root));
        QStringList spelled;
        for (qsizetype i = 0; i + 1 < steps.size(); ++i) {
            QByteArray found = matchEntry(folder, steps[i], match);
            const bool create = found.isEmpty();
            if (create && !canCreate)
                return std::nullopt;
            if (create)
                found = QFile::encodeName(steps[i]);
            path += QLatin1Char('/') + QFile::decodeName(found);
            folder = fs::openSubfolder(folder, found, create, kFolderMode);
            spelled << QFile::decodeName(found);
        }
        QByteArray entry = matchEntry(folder, steps.last(), match);
        if (entry.isEmpty()) {
            if (!canCreate || !createKeyFile(folder, QFile::encodeName(steps.last())))
                return std::nullopt;
            entry = QFile::encodeName(steps.last());
        }
        path += QLatin1Char('/') + QFile::decodeName(entry);
        const std::optional<struct stat> st = folder.entry(entry);
        if (st && S_ISLNK(st->st_mode))
            throw RegistryError(linkRefusal(path));
        if (!st || !S_ISREG(st->st_mode))
            return std::nullopt;
        spelled << QFile::decodeName(entry);
        return KeyPlace{std::move(folder), entry, spelled, path};
    } catch (const fs::FsError& e) {
        if (e.systemError() == ELOOP)
            throw RegistryError(linkRefusal(path));
        return std::nullopt; // missing, no right to it, not a folder: no key
    }
}

} // namespace

std::optional<KeyPlace> findKeyFile(const QString& root, const QStringList& steps, bool canCreate) {
    return walk(root, steps, canCreate, Match::WithoutCase);
}

std::optional<KeyPlace> findKeyFileAgain(const QString& root, const QStringList& spelled) {
    return walk(root, spelled, false, Match::Exactly);
}

QString linkRefusal(const QString& path) {
    return QStringLiteral("%1 is a symbolic link, and the key store never reads or writes a "
                          "key through a link: remove the link")
        .arg(path);
}

} // namespace rostavel::registry
