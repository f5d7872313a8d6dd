#pragma once

#include "platform/eventlog/EventLog.h"

#include <QString>
#include <exception>

namespace rostavel {

// The one way the service reports a failure it caught and goes on after:
// a report in the crash log, and the operator's entry that says what became
// of the work. Never throws.
void reportHandledFailure(const std::exception& e, const QString& eventSource,
                          eventlog::EntryType type, const QString& entry,
                          const eventlog::Fields& fields = {});

// The same as an error entry.
inline void reportHandledError(const std::exception& e, const QString& eventSource,
                               const QString& entry, const eventlog::Fields& fields = {}) {
    reportHandledFailure(e, eventSource, eventlog::EntryType::Error, entry, fields);
}

} // namespace rostavel
