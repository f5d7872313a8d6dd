/*
 * Turns the record of a file taken for import into text and back, and finds that file again in its
 * folder. The text is a header followed by key=value lines, whose keys encode() and decode() must
 * spell alike. locateTakenFile() then rebuilds the candidate names from the decoded original name
 * and time, and accepts one only if its device and inode match.
 */
#include "service/InProgressRecord.h"

#include "service/DoneName.h"

#include <sys/stat.h>

namespace rostavel {

namespace {

const QByteArray kHeader = QByteArrayLiteral("Rostavel import in progress");

// Inode numbers are unique only within one file system, hence the device check. lstat does not
// follow links, so a symbolic link to the file is no match.
bool sameFile(const QByteArray& path, const InProgress& progress) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) &&
           quint64(st.st_dev) == progress.device && quint64(st.st_ino) == progress.inode;
}

} // namespace

QByteArray InProgress::encode() const {
    // Percent-encoding keeps a line break in a file name from splitting the record: a newline is
    // written as %0A.
    return kHeader + "\noriginal=" + original.toPercentEncoding() +
           "\ntaken=" + takenAt.toString(Qt::ISODate).toLatin1() +
           "\nfile=" + QByteArray::number(device) + ':' + QByteArray::number(inode) +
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
        // Splits at the first equals sign; the header and the empty piece after the final newline
        // have none and are skipped.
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
            // Both halves must parse: 2049:131 is accepted, 2049 alone is not.
            haveFile = okDevice && okInode;
        } else if (key == "state") {
            // Any value other than waiting, even a damaged one, counts as importing.
            p.importing = value != "waiting";
        } else if (key == "interrupted") {
            p.interrupted = value.toInt();
        }
    }
    // A missing state or interrupted line is tolerated and leaves that member's default.
    if (!haveOriginal || !haveTaken || !haveFile)
        return std::nullopt;
    return p;
}

TakenFileLocation locateTakenFile(const QByteArray& folder, const InProgress& progress) {
    if (sameFile(folder + '/' + progress.original, progress))
        return {TakenFileLocation::Where::OwnName, {}};
    // Every name the rename may have reached: only an existing target moved
    // it on, but a done file may have gone since, so none is skipped.
    for (int attempt = 0; attempt < kDoneNameAttempts; ++attempt) {
        const QByteArray done = doneName(progress.original, progress.takenAt, attempt);
        if (sameFile(folder + '/' + done, progress))
            return {TakenFileLocation::Where::DoneName, done};
    }
    // Also reached when a candidate name exists but belongs to a different file.
    return {};
}

} // namespace rostavel
