/*
 * Turns raw environment values into the limits for an import tick. Each of the three limits is
 * skipped when blank, otherwise parsed against its own range, and a bad one adds a complaint
 * without stopping the checks after it. The result is all or nothing: a single complaint gives
 * back the defaults, even for the values that did parse.
 */
#include "service/cycle/ImportLimits.h"

#include "service/import/WholeFileImport.h"

#include <QStringList>

namespace rostavel {

namespace {

// A whole number of decimal digits within [least, most]; nullopt otherwise
// (signs, spaces inside, fractions, units and overflow included).
std::optional<qint64> wholeNumber(const QString& text, qint64 least, qint64 most) {
    const QString value = text.trimmed();
    // Eighteen digits stay below the qint64 maximum of about 9.2e18, so the loop cannot overflow.
    // Leading zeros count towards the 18.
    if (value.isEmpty() || value.size() > 18)
        return std::nullopt;
    qint64 n = 0;
    for (const QChar c : value) {
        // QChar::isDigit would also accept digits of other scripts, for which subtracting '0'
        // gives a wrong value.
        if (c < u'0' || c > u'9')
            return std::nullopt;
        n = n * 10 + (c.unicode() - u'0');
    }
    if (n < least || n > most)
        return std::nullopt;
    return n;
}

} // namespace

ImportLimits ImportLimits::fromSettings(const EnvironmentSettings& settings, QString* error) {
    ImportLimits limits;
    QStringList problems;
    // Empty counts as unset, as with the other settings of the environment.
    if (const QString raw = QString::fromLocal8Bit(settings.maxFileMb); !raw.trimmed().isEmpty()) {
        if (const std::optional<qint64> mb = wholeNumber(raw, 1, kLargestMaxFileMb))
            limits.maxFileBytes = *mb * 1024 * 1024;
        else
            problems << QStringLiteral("ROSTAVEL_MAX_FILE_MB is \"%1\"; it must be a whole number "
                                       "of MiB from 1 to %2 (unset: %3).")
                            .arg(raw, QString::number(kLargestMaxFileMb),
                                 QString::number(kDefaultMaxFileMb));
    }
    if (const QString raw = QString::fromLocal8Bit(settings.settleSeconds);
        !raw.trimmed().isEmpty()) {
        // The longest wait, 86400 s, becomes 86400000 ms, which fits an int. A 0 is stored as a
        // set value, distinct from unset.
        if (const std::optional<qint64> seconds = wholeNumber(raw, 0, kLongestSettleSeconds))
            limits.settleMs = int(*seconds * 1000);
        else
            problems << QStringLiteral("ROSTAVEL_SETTLE_SECONDS is \"%1\"; it must be a whole "
                                       "number of seconds from 0 to %2 (unset: one poll "
                                       "interval).")
                            .arg(raw, QString::number(kLongestSettleSeconds));
    }
    if (const QString raw = QString::fromLocal8Bit(settings.maxDeactivations);
        !raw.trimmed().isEmpty()) {
        limits.maxDeactivations = DeactivationLimit::parse(raw);
        // An empty optional means no limit, so a failed parse must be reported here or it would
        // pass for unset.
        if (!limits.maxDeactivations)
            problems << QStringLiteral("ROSTAVEL_MAX_DEACTIVATIONS is \"%1\"; it must be a whole "
                                       "number of employees from 0 to %2, or a whole percentage "
                                       "of the active employees from 0% to 100% such as 10% "
                                       "(unset: no limit).")
                            .arg(raw, QString::number(DeactivationLimit::kLargestCount));
    }
    // Only checked: the choice is not stored in the limits.
    if (!wholeFileImportSetting(settings))
        problems << QStringLiteral("ROSTAVEL_WHOLE_FILE is \"%1\"; it must be 1 (each file "
                                   "imported whole, in one transaction) or 0 (line by line) "
                                   "(unset: 1).")
                        .arg(QString::fromLocal8Bit(settings.wholeFile));
    // Written on success too, as an empty text that clears any earlier message.
    if (error)
        *error = problems.join(u' ');
    return problems.isEmpty() ? limits : ImportLimits{};
}

} // namespace rostavel
