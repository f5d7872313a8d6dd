#include "platform/db/SqliteLog.h"

#include "platform/db/OpenPlan.h"
#include "platform/db/SqliteStatementRunner.h"

#include <sqlite3.h>

namespace rostavel::db {

bool truncateSqliteLog(sqlite3* db) noexcept {
    // A checkpoint fails at once (SQLITE_LOCKED) while a statement of its
    // own connection still reads.
    releaseHeldReads(db);
    // A truncating checkpoint calls the busy handler while other readers
    // finish: without one it gives up at once instead of waiting up to the
    // busy time-out for another process's reader. The connection's own
    // time-out (set at open, see OpenPlan) is put back afterwards.
    sqlite3_busy_timeout(db, 0);
    const int rc =
        sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_busy_timeout(db, kSqliteBusyTimeoutMs);
    return rc == SQLITE_OK;
}

} // namespace rostavel::db
