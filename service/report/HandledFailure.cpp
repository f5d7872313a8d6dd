/*
 * Reports one caught exception twice: first through excmagic, then as an event log entry with the
 * caller's text and fields.
 */
#include "service/report/HandledFailure.h"

#include "platform/excmagic/ExcMagic.h"

namespace rostavel {

void reportHandledFailure(const std::exception& e, const QString& eventSource,
                          eventlog::EntryType type, const QString& entry,
                          const eventlog::Fields& fields) {
    excmagic::reportHandled(e);
    eventlog::ReportEvent(eventSource, type, entry, fields);
}

} // namespace rostavel
