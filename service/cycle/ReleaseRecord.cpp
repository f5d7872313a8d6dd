/*
 * Ties the release of a held file to its exact state on disk and keeps it as a record in the
 * settings folder. The writing side builds a Release with of, and writeRelease puts its record in
 * place before it clears outdated ones of the same import folder. The reading side decodes the
 * records there and keeps those of one import folder, whose matches can then be asked about a
 * fresh stat. Both sides find the folder through releaseFolder, so they meet only if that resolves
 * alike for both.
 */
#include "service/cycle/ReleaseRecord.h"

#include "platform/excmagic/ExcMagic.h"
#include "platform/fs/AtomicWrite.h"
#include "platform/fs/DirectoryListing.h"
#include "platform/fs/FsError.h"
#include "platform/fs/LockedFile.h"
#include "platform/fs/NoFollowFile.h"
#include "platform/process/ExecutableDir.h"
#include "platform/profile/ProfileFile.h"
#include "service/cycle/RecordText.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <tuple>

namespace rostavel {

namespace {

const QByteArray kHeader = QByteArrayLiteral("Rostavel release of a held file");
// Records are a few hundred bytes; anything larger is not one.
constexpr qsizetype kReleaseSizeLimit = 4096;

qint64 statusChangedNs(const struct stat& st) {
    // Widened before the multiplication, and kept as one integer so that comparison is exact: 2 s
    // and 5 ns give 2000000005.
    return qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

} // namespace

Release Release::of(const QByteArray& folder, const QByteArray& heldName, const struct stat& st,
                    const QString& by, const QDateTime& at) {
    return {folder, heldName, quint64(st.st_dev), quint64(st.st_ino), statusChangedNs(st), by, at};
}

// Neither folder nor heldName is compared, so the caller must pass the stat of that very entry.
// The device number has to agree too, unlike for an in-progress record, which can fall back on
// size and modification time.
bool Release::matches(const struct stat& st) const {
    return S_ISREG(st.st_mode) && quint64(st.st_dev) == device && quint64(st.st_ino) == inode &&
           statusChangedNs(st) == changedNs;
}

QByteArray Release::encode() const {
    return RecordText(kHeader)
        .name("folder", folder)
        .name("held", heldName)
        .file("file", device, inode)
        .field("changed", QByteArray::number(changedNs))
        .name("by", by.toUtf8())
        .field("at", at.toString(Qt::ISODate).toLatin1())
        .text();
}

std::optional<Release> Release::decode(const QByteArray& text) {
    const std::optional<std::map<QByteArray, QByteArray>> fields = recordFields(text, kHeader);
    if (!fields)
        return std::nullopt;
    Release r;
    r.folder = nameField(valueOf(*fields, "folder"));
    r.heldName = nameField(valueOf(*fields, "held"));
    const std::optional<std::pair<quint64, quint64>> file = recordPair(valueOf(*fields, "file"));
    bool haveChanged = false;
    r.changedNs = valueOf(*fields, "changed").toLongLong(&haveChanged);
    // A missing field reads as empty, which fails the number parsing as well, so absent and
    // malformed values are refused alike. The fields "by" and "at" are not checked: a record with
    // an unreadable time still decodes, with an invalid date.
    if (r.folder.isEmpty() || !fs::isEntryName(r.heldName) || !file || !haveChanged)
        return std::nullopt;
    std::tie(r.device, r.inode) = *file;
    r.by = QString::fromUtf8(nameField(valueOf(*fields, "by")));
    r.at = QDateTime::fromString(QString::fromLatin1(valueOf(*fields, "at")), Qt::ISODate);
    return r;
}

QByteArray Release::recordName() const {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(folder);
    // The separator keeps folder "/a" with name "bc" apart from "/ab" with "c". Its length is
    // given because a zero byte would otherwise end the literal at once.
    hash.addData(QByteArrayView("\0", 1));
    hash.addData(heldName);
    return kReleasePrefix + hash.result().toHex().left(32);
}

QString releaseFolder() {
    // Installed, paths.ini beside the programs is a link into the settings
    // folder, the one folder operators may write and the service may not.
    const QFileInfo settings(profile::settingsFileName());
    // Empty when the file is missing or its link leads nowhere; a plain file resolves to itself,
    // so its own folder is used.
    const QString resolved = settings.canonicalFilePath();
    if (resolved.isEmpty())
        return process::executableDir();
    return QFileInfo(resolved).absolutePath() + QLatin1Char('/');
}

QList<Release> readReleases(const QByteArray& importFolder) {
    QList<Release> releases;
    try {
        const fs::Folder folder = fs::Folder::open(QFile::encodeName(releaseFolder()));
        const QList<QByteArrayList> groups = fs::listFiles(folder, {kReleasePattern});
        for (const QByteArray& name : groups.value(0)) {
            const std::optional<QByteArray> text = fs::readEntry(folder, name, kReleaseSizeLimit);
            if (!text)
                continue; // not readable, not a file, too large: not a release
            // The folder is compared byte for byte: a record for "/in" is not found when asked for
            // "/in/".
            if (std::optional<Release> release = Release::decode(*text);
                release && release->folder == importFolder)
                releases << *release;
        }
    } catch (const fs::FsError& e) {
        // No settings folder to read: no release.
        excmagic::reportHandled(e);
    }
    return releases;
}

void writeRelease(const Release& release, const std::function<bool(const Release&)>& stillHeld) {
    const QByteArray path = QFile::encodeName(releaseFolder());
    const fs::Folder folder = fs::Folder::open(path);
    const QByteArray name = release.recordName();
    // Readable by the settings folder's group, which the service is in.
    if (const int error =
            fs::replaceEntry(folder, name, release.encode(), 0640, kReleaseTempPrefix))
        throw fs::FsError(QStringLiteral("Cannot write"), folder.shown(name), error);
    // Reached only once the new record is in place, so a failed write leaves the older records as
    // they were.
    for (const QByteArray& other : fs::listFiles(folder, {kReleasePattern}).value(0)) {
        if (other == name)
            continue;
        const std::optional<QByteArray> text = fs::readEntry(folder, other, kReleaseSizeLimit);
        const std::optional<Release> old = text ? Release::decode(*text) : std::nullopt;
        // Records that do not decode and those of other import folders stay; stillHeld is asked
        // only about this folder's other releases.
        if (!old || old->folder != release.folder || stillHeld(*old))
            continue;
        try {
            // Matches nothing any more: cleared away, as nobody else does.
            if (std::optional<fs::LockedFile> stale = fs::LockedFile::claim(folder, other))
                stale->remove();
        } catch (const fs::FsError& e) {
            // The new release already stands, so a failed clean-up is reported and the loop goes
            // on to the next record.
            excmagic::reportHandled(e);
        }
    }
}

} // namespace rostavel
