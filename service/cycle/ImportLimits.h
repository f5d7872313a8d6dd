#pragma once

#include "service/cycle/DeactivationLimit.h"
#include "shared/EnvironmentSettings.h"

#include <QString>
#include <QtGlobal>
#include <optional>

namespace rostavel {

// The bounds of what one tick takes on, from the service's environment
// (which /install carries into the unit) as the program read it at start:
//   ROSTAVEL_MAX_FILE_MB     the largest import file, in MiB (default 1024);
//                            a larger file is refused with an entry, and the
//                            files after it are taken as usual.
//   ROSTAVEL_SETTLE_SECONDS  on a file system where no read lease can keep
//                            writers out (a network share, FUSE), how long
//                            a file's size and time must stay unchanged,
//                            seen across polls, before it is taken (default:
//                            one poll interval; 0 takes it at first sight).
//   ROSTAVEL_MAX_DEACTIVATIONS  with "Disable Old Employees" on, how many of
//                            the employees active now one file may make
//                            inactive: a count or a percentage (see
//                            DeactivationLimit); a file over it is held, not
//                            imported (unset: no limit).
// ROSTAVEL_WHOLE_FILE is checked here too (see wholeFileImportSetting), so
// that start-up and the preview refuse a value that is neither 1 nor 0.
struct ImportLimits {
    static constexpr qint64 kDefaultMaxFileMb = 1024;
    static constexpr qint64 kLargestMaxFileMb = qint64{1024} * 1024; // 1 TiB
    static constexpr qint64 kLongestSettleSeconds = qint64{24} * 60 * 60;

    qint64 maxFileBytes = kDefaultMaxFileMb * 1024 * 1024;
    std::optional<int> settleMs;                       // unset: one poll interval
    std::optional<DeactivationLimit> maxDeactivations; // unset: every file is imported

    // The limits the settings set (an empty value counts as unset). A
    // value that is set but is not a whole number (or percentage) in range
    // gives `error` (naming the setting, the value and what it may be) and
    // the defaults.
    static ImportLimits fromSettings(const EnvironmentSettings& settings, QString* error);
};

} // namespace rostavel
