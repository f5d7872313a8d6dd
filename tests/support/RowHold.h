#pragma once

// Holds an import at a chosen row, so that a blow aimed at "the middle of
// the file" lands there by construction rather than by the machine's speed.
//
// PostgreSQL: a trigger on Emp makes the statement that writes the chosen
// row (by MyNo and FirstName, NULL matching NULL) wait for an advisory lock
// that the test's own session holds. The test sees the importer waiting in
// pg_locks, strikes (kills the server, ends the session, kills the
// process), and only then lets go. Rows before the chosen one are in the
// table, the chosen one and those after are not.
//
// SQLite has no lock a trigger could wait for: a process that runs the
// import itself arms a temporary trigger on its own connection that stops
// the process (SIGSTOP) at the chosen row; the test sees it stopped
// (isStopped) and strikes.
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <functional>
#include <sys/types.h>

namespace rostavel::test {

namespace pghold {

// The statements that make the hold table and the trigger on Emp; run them
// after Emp is made (dropping Emp drops the trigger).
QStringList installStatements();

// Holds the row (myNo, firstName; a null firstName matches a null column)
// through `db`, whose session takes the lock: any other hold goes. False,
// with a warning, when a statement fails.
bool arm(QSqlDatabase db, const QString& myNo, const QString& firstName);

// The server process of the session that waits at the held row, once one
// does (looked for every 2 ms); 0 once `mayStillCome` says the import can
// no longer get there (its tick or its process ended).
int waitHeld(QSqlDatabase db, const std::function<bool()>& mayStillCome);

// Ends that session (after the process that owned it was killed, the server
// would keep it waiting) and waits until it is gone; false when the server
// refused to end it.
bool endSession(QSqlDatabase db, int backendPid);

// Clears the hold and lets go of the lock.
bool release(QSqlDatabase db);

} // namespace pghold

namespace sqlitehold {

// Arms the hold on an open QSQLITE connection of the calling process: the
// statement that writes the row (myNo, firstName; a null firstName matches
// a null column) stops the process. False when the trigger cannot be made.
bool arm(QSqlDatabase db, const QString& myNo, const QString& firstName);

// The same row, in a process that imports on its own connection: `action`
// runs inside the statement that writes it, the first time (a file moved
// away, a count taken from another connection), so the moment is chosen by
// the data, not by the machine's speed.
bool callAt(QSqlDatabase db, const QString& myNo, const QString& firstName,
            std::function<void()> action);

// Counts the pauses of this process's statements that wait for another
// connection's lock: the engine's busy handler sleeps through the VFS of
// its connection, which countLockWaits() wraps in one that counts. A test
// that holds a lock lets go once it sees the wait begin (lockWaits() grew),
// instead of guessing how long to hold it. Call it before the connections
// to watch are opened (each keeps the VFS it was opened with); later calls
// change nothing. False when the engine has no VFS to wrap.
bool countLockWaits();
int lockWaits();

} // namespace sqlitehold

// True once the process is stopped by a signal (state T in /proc).
bool isStopped(pid_t pid);

} // namespace rostavel::test
