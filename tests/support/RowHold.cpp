/*
 * Stops an import at one chosen row so that a test can act at that moment. On PostgreSQL, a table
 * names the row and a trigger waits there for an advisory lock; the lock belongs to a session, so
 * the connection that arms the hold must also release it. On SQLite, temporary triggers on the
 * importing connection call a C function that stops the process or runs a stored action once.
 * Apart from these, a wrapped VFS counts the engine's sleeps.
 */
#include "tests/support/RowHold.h"

#include "tests/support/TestFiles.h"

#include <QFile>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>
#include <atomic>
#include <csignal>
#include <functional>
#include <sqlite3.h>
#include <utility>

namespace rostavel::test {

namespace {

// The advisory lock the held statement waits for; any number no other
// session of the test databases takes.
constexpr qint64 kLock = 20261215;

// Values bind by position, in the order of the ? marks. A failed prepare skips exec, and the
// warning then shows the prepare's error.
bool run(QSqlDatabase db, const QString& sql, const QVariantList& values = {}) {
    QSqlQuery q(db);
    bool ok = q.prepare(sql);
    for (const QVariant& v : values)
        q.addBindValue(v);
    ok = ok && q.exec();
    if (!ok)
        qWarning("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
    return ok;
}

// A failed statement or an empty result gives -1, which neither caller takes for an answer:
// waitHeld wants a pid above 0, endSession a count of exactly 0.
int scalar(QSqlDatabase db, const QString& sql, const QVariantList& values = {}) {
    QSqlQuery q(db);
    q.prepare(sql);
    for (const QVariant& v : values)
        q.addBindValue(v);
    return q.exec() && q.next() ? q.value(0).toInt() : -1;
}

// A text as an SQL literal (the test's own names only).
QString literal(const QString& text) {
    // An unquoted null is needed to match a null column; 'null' in quotes would be a name.
    if (text.isNull())
        return QStringLiteral("null");
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

} // namespace

namespace pghold {

// The trigger unlocks as soon as it gets the lock, because a session's advisory lock outlives its
// transaction and would hold up the next waiter. The table and the function come before the
// trigger that uses them.
QStringList installStatements() {
    return {
        QStringLiteral("create table if not exists rostavel_hold (myno varchar(50), "
                       "firstname varchar(50))"),
        QStringLiteral(
            "create or replace function rostavel_hold() returns trigger language plpgsql as $$ "
            "begin "
            "  if exists (select 1 from rostavel_hold h where h.myno = new.MyNo "
            "             and h.firstname is not distinct from new.FirstName) then "
            "    perform pg_advisory_lock(%1); "
            "    perform pg_advisory_unlock(%1); "
            "  end if; "
            "  return new; "
            "end $$")
            .arg(kLock),
        QStringLiteral("create trigger rostavel_hold before insert or update on Emp for each row "
                       "execute function rostavel_hold()"),
    };
}

// The row is named before the lock is taken, and the import must start only after both. Advisory
// locks count within a session, so arming twice on one connection takes two releases.
bool arm(QSqlDatabase db, const QString& myNo, const QString& firstName) {
    return run(db, QStringLiteral("delete from rostavel_hold")) &&
           run(db, QStringLiteral("insert into rostavel_hold (myno, firstname) values (?, ?)"),
               {myNo, firstName.isNull() ? QVariant(QMetaType(QMetaType::QString)) : firstName}) &&
           run(db, QStringLiteral("select pg_advisory_lock(%1)").arg(kLock));
}

int waitHeld(QSqlDatabase db, const std::function<bool()>& mayStillCome) {
    int pid = 0;
    waitFor(
        [&] {
            // "not granted" finds the waiting importer and passes over the test's own session,
            // which has the lock. The key fits in 32 bits, so pg_locks shows it whole in objid.
            // The view covers the whole server, hence the test for the current database.
            pid = scalar(db, QStringLiteral("select pid from pg_locks where locktype = 'advisory' "
                                            "and objid = %1 and not granted and database = "
                                            "(select oid from pg_database where datname = "
                                            "current_database())")
                                 .arg(kLock));
            return pid > 0 || !mayStillCome();
        },
        std::chrono::milliseconds(2));
    return pid > 0 ? pid : 0;
}

bool endSession(QSqlDatabase db, int backendPid) {
    if (!run(db, QStringLiteral("select pg_terminate_backend(?)"), {backendPid}))
        return false;
    // pg_terminate_backend only sends a signal, so the session is looked for until
    // pg_stat_activity no longer lists it.
    waitFor(
        [&] {
            return scalar(db, QStringLiteral("select count(*) from pg_stat_activity where pid = ?"),
                          {backendPid}) == 0;
        },
        std::chrono::milliseconds(10));
    return true;
}

// The row is deleted before the lock goes, so that once the waiting statement moves on, later
// writes of the same row pass the trigger without stopping.
bool release(QSqlDatabase db) {
    return run(db, QStringLiteral("delete from rostavel_hold")) &&
           run(db, QStringLiteral("select pg_advisory_unlock(%1)").arg(kLock));
}

} // namespace pghold

namespace sqlitehold {

namespace {

// After a SIGCONT the process goes on from here, and the statement then writes its row as usual.
void stopHere(sqlite3_context* context, int, sqlite3_value**) {
    ::raise(SIGSTOP);
    sqlite3_result_null(context);
}

// One action for the whole process, whichever connection fires the trigger; a later callAt
// replaces it.
std::function<void()> g_action;
void callAction(sqlite3_context* context, int, sqlite3_value**) {
    // The action is taken out before it is called, so a statement inside it that writes the same
    // row does not start it again.
    if (g_action)
        std::exchange(g_action, nullptr)();
    sqlite3_result_null(context);
}

// Temporary triggers on the connection that call the SQL function `name`
// (made from `body`) before the row is inserted or updated.
bool armTriggers(QSqlDatabase db, const QString& myNo, const QString& firstName, const char* name,
                 void (*body)(sqlite3_context*, int, sqlite3_value**)) {
    // The driver hands over its connection as a variant holding a sqlite3*. The type name is
    // checked first because the cast below would misread the handle of another driver.
    const QVariant handle = db.driver()->handle();
    if (qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return false;
    sqlite3* sqlite = *static_cast<sqlite3* const*>(handle.data());
    if (!sqlite || sqlite3_create_function(sqlite, name, 0, SQLITE_UTF8, nullptr, body, nullptr,
                                           nullptr) != SQLITE_OK)
        return false;
    // The values are written in as literals because SQLite allows no bound parameters in a
    // trigger. "is" matches null with null, where "=" would not.
    const QString when = QStringLiteral("when new.MyNo = %1 and new.FirstName is %2")
                             .arg(literal(myNo), literal(firstName));
    // For the stop function this makes rostavel_stop_here_insert and rostavel_stop_here_update.
    // The names are fixed, so a second arming on the same connection fails.
    for (const char* event : {"insert", "update"})
        if (!run(db, QStringLiteral("create temp trigger %3_%1 before %1 on main.Emp "
                                    "%2 begin select %3(); end")
                         .arg(QLatin1String(event), when, QLatin1String(name))))
            return false;
    return true;
}

} // namespace

bool arm(QSqlDatabase db, const QString& myNo, const QString& firstName) {
    return armTriggers(db, myNo, firstName, "rostavel_stop_here", stopHere);
}

bool callAt(QSqlDatabase db, const QString& myNo, const QString& firstName,
            std::function<void()> action) {
    g_action = std::move(action);
    return armTriggers(db, myNo, firstName, "rostavel_call_here", callAction);
}

namespace {

sqlite3_vfs* g_engineVfs = nullptr;
sqlite3_vfs g_countingVfs{};
// Atomic, since connections on several threads may sleep at the same time.
std::atomic<int> g_lockWaits{0};

int countingSleep(sqlite3_vfs*, int microseconds) {
    ++g_lockWaits;
    return g_engineVfs->xSleep(g_engineVfs, microseconds);
}

} // namespace

bool countLockWaits() {
    // The static initialiser runs once, even when threads race to it, so the VFS is registered
    // once and later calls return the first result.
    static const bool counting = [] {
        g_engineVfs = sqlite3_vfs_find(nullptr);
        if (!g_engineVfs)
            return false;
        // The engine's own VFS under another name, but for its sleep.
        g_countingVfs = *g_engineVfs;
        // pNext is SQLite's own list link; the copied value would point into the list at the
        // original's place.
        g_countingVfs.pNext = nullptr;
        g_countingVfs.zName = "rostavel-lock-waits";
        g_countingVfs.xSleep = countingSleep;
        // The 1 makes this VFS the default, so connections opened without naming a VFS get the
        // counting sleep.
        return sqlite3_vfs_register(&g_countingVfs, 1) == SQLITE_OK;
    }();
    return counting;
}

int lockWaits() {
    return g_lockWaits.load();
}

} // namespace sqlitehold

bool isStopped(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // "pid (name) S ...": the state follows the name, which may hold spaces.
    const QByteArray line = stat.readAll();
    // The last ")" is sought because the name may hold one too: in "41 (a) b) T 1" it is the one
    // after b, and the state stands two characters on.
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && line.size() > close + 2 && line.at(close + 2) == 'T';
}

} // namespace rostavel::test
