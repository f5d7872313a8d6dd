#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

namespace rostavel {

// How many currently active employees one file may make inactive before the
// service holds it instead of importing it (ROSTAVEL_MAX_DEACTIVATIONS): a
// count ("50") or a whole percentage of the employees active now ("10%",
// rounded down). 0 holds every file that would make anyone inactive.
struct DeactivationLimit {
    static constexpr qint64 kLargestCount = 1000000000;

    qint64 value = 0;
    bool percent = false;

    // The setting's text: nullopt when it is neither a whole number from 0
    // to kLargestCount nor a whole percentage from 0% to 100% (blanks around
    // it are allowed, none inside).
    static std::optional<DeactivationLimit> parse(const QString& text);

    // The most employees a file may make inactive when `active` are active now.
    qint64 allowed(qint64 active) const;

    // As the setting is written: "50" or "10%".
    QString text() const;
};

} // namespace rostavel
