#pragma once

#include "platform/fs/LockedFile.h"
#include "service/cycle/FileLines.h"
#include "service/cycle/InProgressRecord.h"

#include <QByteArray>
#include <optional>

namespace rostavel {

// The file being imported, from the moment its record was written until it
// is finished or given back. It carries its lines: they go with it.
struct TakenFile {
    InProgress progress;
    QByteArray doneName;
    std::optional<fs::LockedFile> record; // held for the whole import
    FileLines lines;                      // as loaded when it was taken
    bool resumed = false;                 // imported again after an interruption
    // An operator released it (a held file, ReleaseRecord.h): the
    // deactivation guard lets it pass. Kept by this process only.
    bool released = false;
};

} // namespace rostavel
