#include "service/cycle/InProgressRecord.h"

#include "platform/fs/DirectoryListing.h"
#include "platform/fs/Folder.h"
#include "service/cycle/DoneName.h"
#include "service/cycle/RecordText.h"

#include <sys/stat.h>
#include <tuple>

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
    return RecordText(kHeader)
        .name("original", original)
        .field("taken", takenAt.toString(Qt::ISODate).toLatin1())
        .file("file", device, inode)
        .field("stamp", QByteArray::number(size) + ':' + QByteArray::number(modifiedNs))
        .field("state", importing ? QByteArrayLiteral("importing") : QByteArrayLiteral("waiting"))
        .field("interrupted", QByteArray::number(interrupted))
        .text();
}

std::optional<InProgress> InProgress::decode(const QByteArray& text) {
    const std::optional<std::map<QByteArray, QByteArray>> fields = recordFields(text, kHeader);
    if (!fields)
        return std::nullopt;
    InProgress p;
    p.original = nameField(valueOf(*fields, "original"));
    p.takenAt = QDateTime::fromString(QString::fromLatin1(valueOf(*fields, "taken")), Qt::ISODate);
    const std::optional<std::pair<quint64, quint64>> file = recordPair(valueOf(*fields, "file"));
    if (p.original.isEmpty() || !p.takenAt.isValid() || !file ||
        !plainNameOfAnImportFile(p.original))
        return std::nullopt;
    std::tie(p.device, p.inode) = *file;
    // A record without a valid stamp (an older one) finds its file by device.
    if (const auto stamp = recordSignedPair(valueOf(*fields, "stamp")); stamp && stamp->first >= 0)
        std::tie(p.size, p.modifiedNs) = *stamp;
    p.importing = valueOf(*fields, "state") != "waiting";
    p.interrupted = valueOf(*fields, "interrupted").toInt();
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
