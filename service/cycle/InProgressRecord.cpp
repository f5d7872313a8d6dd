#include "service/cycle/InProgressRecord.h"

#include "platform/fs/DirectoryListing.h"
#include "platform/fs/Folder.h"
#include "service/cycle/DoneName.h"

#include <sys/stat.h>

namespace rostavel {

namespace {

const QByteArray kHeader = QByteArrayLiteral("Rostavel import in progress");

bool sameFile(const fs::Folder& folder, const QByteArray& name, const InProgress& progress) {
    const std::optional<struct stat> entry = folder.entry(name);
    if (!entry || !S_ISREG(entry->st_mode) || quint64(entry->st_ino) != progress.inode)
        return false;
    const struct stat& st = *entry;
    if (quint64(st.st_dev) == progress.device)
        return true;
    // The file system came back under another device number: the inode
    // number stays, and so do the size and modification time of a file the
    // service took (it never writes to it).
    return progress.size >= 0 && st.st_size == progress.size &&
           fs::modifiedNs(st) == progress.modifiedNs;
}

bool plainNameOfAnImportFile(const QByteArray& name) {
    return fs::isEntryName(name) &&
           (fs::matchesPattern(name, "*.txt") || fs::matchesPattern(name, "*.csv") ||
            fs::matchesPattern(name, kHeldPattern));
}

} // namespace

QByteArray InProgress::encode() const {
    return kHeader + "\noriginal=" + original.toPercentEncoding() +
           "\ntaken=" + takenAt.toString(Qt::ISODate).toLatin1() +
           "\nfile=" + QByteArray::number(device) + ':' + QByteArray::number(inode) +
           "\nstamp=" + QByteArray::number(size) + ':' + QByteArray::number(modifiedNs) +
           "\nstate=" + (importing ? "importing" : "waiting") +
           "\ninterrupted=" + QByteArray::number(interrupted) + '\n';
}

std::optional<InProgress> InProgress::decode(const QByteArray& text) {
    const QByteArrayList lines = text.split('\n');
    if (lines.isEmpty() || lines.first() != kHeader)
        return std::nullopt;
    InProgress p;
    bool haveOriginal = false, haveTaken = false, haveFile = false;
    for (const QByteArray& line : lines) {
        const qsizetype eq = line.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray key = line.left(eq), value = line.mid(eq + 1);
        if (key == "original") {
            p.original = QByteArray::fromPercentEncoding(value);
            haveOriginal = !p.original.isEmpty();
        } else if (key == "taken") {
            p.takenAt = QDateTime::fromString(QString::fromLatin1(value), Qt::ISODate);
            haveTaken = p.takenAt.isValid();
        } else if (key == "file") {
            const QByteArrayList parts = value.split(':');
            bool okDevice = false, okInode = false;
            if (parts.size() == 2) {
                p.device = parts[0].toULongLong(&okDevice);
                p.inode = parts[1].toULongLong(&okInode);
            }
            haveFile = okDevice && okInode;
        } else if (key == "stamp") {
            const QByteArrayList parts = value.split(':');
            bool okSize = false, okModified = false;
            if (parts.size() == 2) {
                p.size = parts[0].toLongLong(&okSize);
                p.modifiedNs = parts[1].toLongLong(&okModified);
            }
            if (!okSize || !okModified || p.size < 0)
                p.size = p.modifiedNs = -1;
        } else if (key == "state") {
            p.importing = value != "waiting";
        } else if (key == "interrupted") {
            p.interrupted = value.toInt();
        }
    }
    if (!haveOriginal || !haveTaken || !haveFile || !plainNameOfAnImportFile(p.original))
        return std::nullopt;
    return p;
}

TakenFileLocation locateTakenFile(const fs::Folder& folder, const InProgress& progress) {
    if (sameFile(folder, progress.original, progress))
        return {TakenFileLocation::Where::OwnName, {}};
    // Every name the rename may have reached: only an existing target moved
    // it on, but a done file may have gone since, so none is skipped.
    for (int attempt = 0; attempt < kDoneNameAttempts; ++attempt) {
        const QByteArray done = doneName(progress.original, progress.takenAt, attempt);
        if (sameFile(folder, done, progress))
            return {TakenFileLocation::Where::DoneName, done};
    }
    return {};
}

} // namespace rostavel
