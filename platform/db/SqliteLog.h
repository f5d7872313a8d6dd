#pragma once

struct sqlite3;

namespace rostavel::db {

// Copies every page of the write-ahead log of a SQLite connection's main
// database back into the database file and truncates the log to zero bytes
// (a TRUNCATE checkpoint), after letting go of the connection's own held
// reads. Between imports the log then takes no room, instead of keeping
// the largest size it ever had.
//
// It never waits: while another connection reads from the log or writes,
// the engine copies what it can, leaves the rest (SQLITE_BUSY) and the
// engine's own checkpoints after later commits go on from there. Returns
// whether the log was emptied. False (another connection busy, or the
// checkpoint failed) is no error of the caller: what was committed is in
// the log already, and a log that stays is only larger. A database without
// a log (rollback journal) is left as it is, and gives true. Never throws.
bool truncateSqliteLog(sqlite3* db) noexcept;

} // namespace rostavel::db
