/*
 * Moves a taken file to its done name by trying one candidate after another until a rename
 * succeeds.
 */
#include "service/cycle/DoneRename.h"

#include "platform/fs/FsError.h"
#include "platform/fs/Rename.h"
#include "service/cycle/DoneName.h"

#include <cerrno>

namespace rostavel {

QByteArray renameToDoneName(const fs::Folder& folder, const QByteArray& name,
                            const QDateTime& takenAt) {
    for (int attempt = 0;; ++attempt) {
        QByteArray done = doneName(name, takenAt, attempt);
        try {
            // The rename itself reports a taken name, so no separate check can be outdated by the
            // time the file is moved.
            fs::renameNoReplace(folder, name, done);
            return done;
        } catch (const fs::FsError& e) {
            if (e.systemError() != EEXIST)
                throw;
            // Attempts count from 0, so attempt 1000 is the 1001st and last; `done` then holds the
            // last name tried, which the message gives beside the first.
            if (attempt + 1 >= kDoneNameAttempts)
                throw fs::FsError(
                    QStringLiteral("Cannot rename"), folder.shown(name),
                    QStringLiteral("every done name it may have is taken (%1 through %2 all "
                                   "exist); move old done files out of the import folder")
                        .arg(QString::fromLocal8Bit(doneName(name, takenAt, 0)),
                             QString::fromLocal8Bit(done)));
        }
    }
}

} // namespace rostavel
