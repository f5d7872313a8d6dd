/*
 * Times two ways of writing employee lines into the tables Emp and Dept, on SQLite or PostgreSQL,
 * and checks the result. An empty sqliteFile in the target selects PostgreSQL. Seeding comes
 * first, as it recreates both tables with the dataset's stored rows. Then either the straight loop
 * looks up and writes line by line, or the bulk load puts all lines into a temporary table and
 * merges them with a few statements. Verification works out the expected rows from the same lines
 * and compares. Each step opens its own connections, so only the database carries state between
 * them.
 */
#include "bench/StraightLoop.h"

#include "service/import/EmployeeRecord.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <stdexcept>
#include <string>

namespace rostavel::bench {

namespace {

// "if exists" lets seeding start on an empty database as well as on one left by an earlier run.
const char* kDropEmp = "drop table if exists Emp";
const char* kDropDept = "drop table if exists Dept";
const char* kCreateDept = "create table Dept (MyNo varchar(12))";
// The type is pasted into the text because a statement parameter cannot stand for a type name.
QByteArray createEmp(const QByteArray& activeType) {
    return "create table Emp (MyNo varchar(12), Badge varchar(12), Dept varchar(12), "
           "Pin varchar(4), FirstName varchar(20), LastName varchar(20), "
           "CField1 varchar(50), CField2 varchar(50), Active " +
           activeType + ")";
}
// SQLite's, with the reference schema's CHECKs on the widths.
const char* kCreateDeptSqlite = "create table Dept (MyNo varchar(12) check (length(MyNo) <= 12))";
// SQLite does not enforce the width in varchar(n); the CHECKs make an overlong value fail there as
// it does on PostgreSQL.
const char* kCreateEmpSqlite =
    "create table Emp (MyNo varchar(12) check (length(MyNo) <= 12), "
    "Badge varchar(12) check (length(Badge) <= 12), Dept varchar(12) check (length(Dept) <= 12), "
    "Pin varchar(4) check (length(Pin) <= 4), FirstName varchar(20) check (length(FirstName) <= "
    "20), LastName varchar(20) check (length(LastName) <= 20), CField1 varchar(50) check "
    "(length(CField1) <= 50), CField2 varchar(50) check (length(CField2) <= 50), Active smallint)";
// The index speeds up the look-ups by MyNo but is not unique, so the tables would accept a second
// row for a key. Only the look-up before each insert prevents that.
const char* kIndexEmp = "create index EmpMyNo on Emp (MyNo)";
const char* kIndexDept = "create index DeptMyNo on Dept (MyNo)";

// ---- SQLite

void check(sqlite3* db, int rc, const char* what) {
    // Three codes count as success: prepare and exec return OK, while a step returns ROW with a
    // row at hand or DONE at its end.
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

void execSqlite(sqlite3* db, const char* sql) {
    check(db, sqlite3_exec(db, sql, nullptr, nullptr, nullptr), sql);
}

// Owns one prepared statement and finalizes it at the end of its scope. sqlite3_close refuses to
// close a connection that still has statements, so the callers keep theirs in an inner block that
// ends before the close.
struct Stmt {
    sqlite3_stmt* s = nullptr;
    Stmt(sqlite3* db, const char* sql) {
        check(db, sqlite3_prepare_v2(db, sql, -1, &s, nullptr), sql);
    }
    ~Stmt() { sqlite3_finalize(s); }
    // Parameters count from 1. SQLITE_TRANSIENT makes SQLite copy the bytes, so v may be a
    // temporary. An empty array is bound as empty text, not as NULL.
    void text(int i, const QByteArray& v) {
        sqlite3_bind_text(s, i, v.constData(), int(v.size()), SQLITE_TRANSIENT);
    }
};

sqlite3* openSqlite(const Target& t) {
    sqlite3* db = nullptr;
    if (sqlite3_open(t.sqliteFile.toLocal8Bit().constData(), &db) != SQLITE_OK)
        throw std::runtime_error("cannot open the SQLite file");
    execSqlite(db, ("pragma journal_mode=" + t.sqliteJournalMode).constData());
    // This setting lasts only as long as the connection, so it has to be made on every open for
    // the timed runs to work under it.
    execSqlite(db, ("pragma synchronous=" + QByteArray::number(t.sqliteSynchronous)).constData());
    return db;
}

void seedSqlite(const Target& t, const Dataset& d) {
    sqlite3* db = openSqlite(t);
    for (const char* sql :
         {kDropEmp, kDropDept, kCreateDeptSqlite, kCreateEmpSqlite, kIndexEmp, kIndexDept})
        execSqlite(db, sql);
    // One transaction around all the rows spares a commit for each insert.
    execSqlite(db, "begin");
    {
        Stmt ins(db,
                 "insert into Emp values (?, 'old', 'D999', '0000', 'Old', 'Old', 'o', 'o', 1)");
        for (const QByteArray& emp : d.storedEmployees) {
            ins.text(1, emp);
            check(db, sqlite3_step(ins.s), "seed");
            // A statement that has been stepped takes no new values until it is reset.
            sqlite3_reset(ins.s);
        }
        Stmt dept(db, "insert into Dept values (?)");
        for (const QByteArray& code : d.storedDepartments) {
            dept.text(1, code);
            check(db, sqlite3_step(dept.s), "seed");
            sqlite3_reset(dept.s);
        }
    }
    execSqlite(db, "commit");
    sqlite3_close(db);
}

// No transaction is opened here, so each insert or update commits by itself, and those commits are
// part of the measured time. Opening the database is not, but preparing the statements is.
double loopSqlite(const Target& t, const QByteArrayList& lines) {
    sqlite3* db = openSqlite(t);
    QElapsedTimer clock;
    clock.start();
    {
        Stmt findDept(db, "Select * from Dept\nwhere MyNo = ?");
        Stmt insDept(db, "Insert into Dept\n(MyNo)\nValues\n(?)");
        // rowid is selected first so that it can be read as column 0. The update then goes
        // straight to that row without a second search by MyNo.
        Stmt findEmp(db, "Select rowid, * from Emp\nwhere MyNo = ?");
        Stmt insEmp(db, "Insert into Emp\n(MyNo, Badge, Dept, Pin, FirstName, LastName, CField1, "
                        "CField2, Active)\nValues\n(?, ?, ?, ?, ?, ?, ?, ?, ?)");
        Stmt upd(db, "update Emp set Badge = ?, Dept = ?, FirstName = ?, LastName = ?, "
                     "CField1 = ?, CField2 = ?, Active = ?, Pin = ? where rowid = ?");
        Stmt updNoPin(db, "update Emp set Badge = ?, Dept = ?, FirstName = ?, LastName = ?, "
                          "CField1 = ?, CField2 = ?, Active = ? where rowid = ?");
        for (const QByteArray& line : lines) {
            const EmployeeRecord r = parseEmployeeRecord(line);
            // Each look-up is reset as soon as its row is read: a select left
            // on its row keeps a read open across the writes that follow, and
            // the engine cannot checkpoint the log after their commits.
            if (!r.dept.isEmpty()) {
                findDept.text(1, r.dept);
                const bool known = sqlite3_step(findDept.s) == SQLITE_ROW;
                sqlite3_reset(findDept.s);
                // The new department is visible to the next look-up at once: of two lines with an
                // unknown D001, the first inserts it and the second finds it.
                if (!known) {
                    // The write statements are reset before use instead of after it, which does no
                    // harm on the first round.
                    sqlite3_reset(insDept.s);
                    insDept.text(1, r.dept);
                    check(db, sqlite3_step(insDept.s), "insert dept");
                }
            }
            findEmp.text(1, r.emp);
            const int rc = sqlite3_step(findEmp.s);
            check(db, rc, "find emp");
            // The value must be read before the reset, which discards the current row. The 0 is a
            // filler, as a line without a match takes the insert branch.
            const sqlite3_int64 rowid = rc == SQLITE_ROW ? sqlite3_column_int64(findEmp.s, 0) : 0;
            sqlite3_reset(findEmp.s);
            if (rc != SQLITE_ROW) {
                sqlite3_reset(insEmp.s);
                // The order must match the column list of insEmp. A new employee whose line
                // carries no PIN gets an empty text.
                const QByteArray values[] = {
                    r.emp,       r.badge,    r.dept,    r.carriesPin() ? r.pin : QByteArray(""),
                    r.firstName, r.lastName, r.cField1, r.cField2};
                for (int i = 0; i < 8; ++i)
                    insEmp.text(i + 1, values[i]);
                sqlite3_bind_int(insEmp.s, 9, r.active);
                check(db, sqlite3_step(insEmp.s), "insert emp");
            } else {
                // Without a PIN the column is left out of the update, so the stored one survives:
                // a seeded employee with such a line keeps "0000".
                Stmt& u = r.carriesPin() ? upd : updNoPin;
                sqlite3_reset(u.s);
                const QByteArray values[] = {r.badge,    r.dept,    r.firstName,
                                             r.lastName, r.cField1, r.cField2};
                // i runs through the parameters: the six texts take 1 to 6 and Active takes 7.
                // With a PIN, that is 8 and rowid 9; without one, rowid is 8.
                int i = 1;
                for (const QByteArray& v : values)
                    u.text(i++, v);
                sqlite3_bind_int(u.s, i++, r.active);
                if (r.carriesPin())
                    u.text(i++, r.pin);
                sqlite3_bind_int64(u.s, i, rowid);
                check(db, sqlite3_step(u.s), "update emp");
            }
        }
    }
    // Read after the block, so finalizing the statements counts towards the time and closing the
    // database does not.
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    sqlite3_close(db);
    return seconds;
}

// ---- PostgreSQL

PGconn* connectPg(const Target& t) {
    PGconn* c = PQconnectdb(t.pgConnInfo.constData());
    if (PQstatus(c) != CONNECTION_OK)
        throw std::runtime_error(std::string("libpq: ") + PQerrorMessage(c));
    return c;
}

void execPg(PGconn* c, const char* sql) {
    PGresult* r = PQexec(c, sql);
    // The status has to be taken before the result is freed. The error text belongs to the
    // connection and can still be read afterwards.
    const auto st = PQresultStatus(r);
    PQclear(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
        throw std::runtime_error(std::string(sql) + ": " + PQerrorMessage(c));
}

// Runs a statement with one parameter: the values as a PostgreSQL array
// literal (they hold no quote, comma, brace or backslash).
void execPgArray(PGconn* c, const QByteArray& sql, const QByteArrayList& values) {
    // Two employees become {E000000,E000002}, and an empty list becomes {}, which unnest turns
    // into no rows. However long the list is, it travels in one statement.
    const QByteArray array = '{' + values.join(',') + '}';
    const char* v[] = {array.constData()};
    PGresult* r = PQexecParams(c, sql.constData(), 1, nullptr, v, nullptr, nullptr, 0);
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    if (!ok)
        throw std::runtime_error(sql.toStdString() + ": " + PQerrorMessage(c));
}

void seedPg(const Target& t, const Dataset& d) {
    PGconn* c = connectPg(t);
    for (const QByteArray& sql :
         {QByteArray(kDropEmp), QByteArray(kDropDept), QByteArray(kCreateDept),
          createEmp(t.pgActiveType), QByteArray(kIndexEmp), QByteArray(kIndexDept)})
        execPg(c, sql.constData());
    // unnest yields one row for each key, with the constants repeated beside it. Casting the text
    // '1' works for a smallint column as well as for a boolean one.
    execPgArray(c,
                "insert into Emp select unnest($1::text[]), 'old', 'D999', '0000', 'Old', 'Old', "
                "'o', 'o', cast('1' as " +
                    t.pgActiveType + ")",
                d.storedEmployees);
    execPgArray(c, "insert into Dept select unnest($1::text[])", d.storedDepartments);
    // Gives the planner current row counts before the timed run, instead of leaving that to a
    // background job at some later moment.
    execPg(c, "analyze Emp");
    execPg(c, "analyze Dept");
    PQfinish(c);
}

// The caller owns the returned result and must clear it. Values are passed as zero-terminated
// text, so no lengths or formats are needed; on failure the result is freed here before the throw.
PGresult* runPrepared(PGconn* c, const char* name, int n, const char* const* values) {
    PGresult* r = PQexecPrepared(c, name, n, values, nullptr, nullptr, 0);
    const auto st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
        const std::string msg = PQerrorMessage(c);
        PQclear(r);
        throw std::runtime_error(std::string(name) + ": " + msg);
    }
    return r;
}

double loopPg(const Target& t, const QByteArrayList& lines) {
    PGconn* c = connectPg(t);
    // The name identifies the statement on this connection only, so every run prepares its own
    // set. The clock is already running, so these round trips count.
    auto prepare = [c](const char* name, const char* sql, int n) {
        PGresult* r = PQprepare(c, name, sql, n, nullptr);
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        if (!ok)
            throw std::runtime_error(std::string(name) + ": " + PQerrorMessage(c));
    };
    QElapsedTimer clock;
    clock.start();
    prepare("findDept", "Select * from Dept\nwhere MyNo = $1", 1);
    prepare("insDept", "Insert into Dept\n(MyNo)\nValues\n($1)", 1);
    // ctid is the row's physical place and changes with each update. It is looked up anew for
    // every line and used at once, so a repeated employee is found at the new place.
    prepare("findEmp", "Select ctid, * from Emp\nwhere MyNo = $1", 1);
    prepare("insEmp",
            "Insert into Emp\n(MyNo, Badge, Dept, Pin, FirstName, LastName, CField1, "
            "CField2, Active)\nValues\n($1, $2, $3, $4, $5, $6, $7, $8, $9)",
            9);
    prepare("upd",
            "update Emp set Badge = $1, Dept = $2, FirstName = $3, LastName = $4, "
            "CField1 = $5, CField2 = $6, Active = $7, Pin = $8 where ctid = $9::tid",
            9);
    prepare("updNoPin",
            "update Emp set Badge = $1, Dept = $2, FirstName = $3, LastName = $4, "
            "CField1 = $5, CField2 = $6, Active = $7 where ctid = $8::tid",
            8);
    for (const QByteArray& line : lines) {
        const EmployeeRecord r = parseEmployeeRecord(line);
        if (!r.dept.isEmpty()) {
            // QByteArray keeps a zero byte after its data, as libpq expects. An empty field
            // arrives as an empty text, while a null pointer would mean NULL.
            const char* v[] = {r.dept.constData()};
            PGresult* found = runPrepared(c, "findDept", 1, v);
            const bool none = PQntuples(found) == 0;
            PQclear(found);
            if (none)
                PQclear(runPrepared(c, "insDept", 1, v));
        }
        const char* key[] = {r.emp.constData()};
        PGresult* found = runPrepared(c, "findEmp", 1, key);
        const char* active = r.active ? "1" : "0";
        if (PQntuples(found) == 0) {
            // Kept in a variable because the array below stores only pointers, and a temporary
            // would be gone before the statement runs.
            const QByteArray pin = r.carriesPin() ? r.pin : QByteArray("");
            const char* v[] = {
                r.emp.constData(),     r.badge.constData(),     r.dept.constData(),
                pin.constData(),       r.firstName.constData(), r.lastName.constData(),
                r.cField1.constData(), r.cField2.constData(),   active};
            PQclear(runPrepared(c, "insEmp", 9, v));
        } else {
            // The last two places depend on the PIN: with one they hold the PIN and the ctid,
            // without one the ctid comes eighth and the ninth is not sent.
            const char* v[] = {r.badge.constData(),
                               r.dept.constData(),
                               r.firstName.constData(),
                               r.lastName.constData(),
                               r.cField1.constData(),
                               r.cField2.constData(),
                               active,
                               nullptr,
                               nullptr};
            if (r.carriesPin()) {
                v[7] = r.pin.constData();
                v[8] = PQgetvalue(found, 0, 0);
                PQclear(runPrepared(c, "upd", 9, v));
            } else {
                v[7] = PQgetvalue(found, 0, 0);
                PQclear(runPrepared(c, "updNoPin", 8, v));
            }
        }
        // Freed only after the update, since the ctid in v points into this result.
        PQclear(found);
    }
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    PQfinish(c);
    return seconds;
}

// ---- Bulk load: the same upsert text on both engines

const char* kBulkColumns = "emp, badge, dept, pin, firstname, lastname, cfield1, cfield2, active";
// The employees' last lines, each with the PIN of the employee's last line
// that carries one (NULL when none does).
const char* kBulkFinal =
    "create temp table bulk_final as select x.emp, x.badge, x.dept, x.firstname, x.lastname, "
    "x.cfield1, x.cfield2, x.active, p.pin from (select b.*, row_number() over (partition by "
    "b.emp order by b.seq desc) as r, max(case when b.pin <> 'N' then b.seq end) over "
    "(partition by b.emp) as pinseq from bulk_lines b) x left join bulk_lines p on p.seq = "
    "x.pinseq where x.r = 1";
// %1 and %2: the Active column's true and false.
const char* kBulkUpsert[] = {
    "insert into Dept (MyNo) select distinct dept from bulk_lines b where dept <> '' and "
    "not exists (select 1 from Dept d where d.MyNo = b.dept)",
    "update Emp set Badge = b.badge, Dept = b.dept, Pin = coalesce(b.pin, Emp.Pin), "
    "FirstName = b.firstname, LastName = b.lastname, CField1 = b.cfield1, "
    "CField2 = b.cfield2, Active = case when b.active = '1' then %1 else %2 end "
    "from bulk_final b where Emp.MyNo = b.emp",
    "insert into Emp (MyNo, Badge, Dept, Pin, FirstName, LastName, CField1, CField2, Active) "
    "select emp, badge, dept, coalesce(pin, ''), firstname, lastname, cfield1, cfield2, "
    "case when active = '1' then %1 else %2 end from bulk_final b "
    "where not exists (select 1 from Emp e where e.MyNo = b.emp)",
};

// Fills in the literals for Active. PostgreSQL does not assign an integer to a boolean column, so
// that type needs true and false; SQLite gets 1 and 0 whatever pgActiveType says.
QByteArray upsert(const char* text, const Target& t) {
    const bool boolean = t.sqliteFile.isEmpty() && t.pgActiveType == "boolean";
    return QByteArray(text)
        .replace("%1", boolean ? "true" : "1")
        .replace("%2", boolean ? "false" : "0");
}

double bulkSqlite(const Target& t, const QByteArrayList& lines) {
    sqlite3* db = openSqlite(t);
    QElapsedTimer clock;
    clock.start();
    // The whole load is one transaction, so there is a single commit, and other connections see
    // either none of it or all of it.
    execSqlite(db, "begin");
    // seq is left out of the insert, so SQLite numbers the rows 1, 2, 3 in file order. The later
    // statements rely on that to tell which line of an employee is the last.
    execSqlite(db, "create temp table bulk_lines (seq integer primary key, emp text, badge text, "
                   "dept text, pin text, firstname text, lastname text, cfield1 text, "
                   "cfield2 text, active text)");
    {
        Stmt ins(db, (QByteArray("insert into bulk_lines (") + kBulkColumns +
                      ") values (?, ?, ?, ?, ?, ?, ?, ?, ?)")
                         .constData());
        for (const QByteArray& line : lines) {
            // A plain split, so quotes have no meaning here. A line with fewer than nine fields is
            // filled up with empty texts, and fields past the ninth are ignored.
            const QByteArrayList fields = line.split(',');
            for (int i = 0; i < 9; ++i)
                ins.text(i + 1, i < fields.size() ? fields[i] : QByteArray());
            check(db, sqlite3_step(ins.s), "bulk insert");
            sqlite3_reset(ins.s);
        }
    }
    // Built after the rows are in, which is cheaper than keeping it up to date with each insert;
    // it helps the grouping by employee that follows.
    execSqlite(db, "create index temp.bulk_emp on bulk_lines (emp)");
    execSqlite(db, kBulkFinal);
    // The update must run before the insert, or it would rewrite the rows just added. A NULL pin
    // keeps the stored one in the update and becomes an empty text in the insert.
    for (const char* sql : kBulkUpsert)
        execSqlite(db, upsert(sql, t).constData());
    // Both temporary tables are removed inside the transaction, so their removal is part of the
    // measured time.
    execSqlite(db, "drop table temp.bulk_final");
    execSqlite(db, "drop table temp.bulk_lines");
    execSqlite(db, "commit");
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    sqlite3_close(db);
    return seconds;
}

double bulkPg(const Target& t, const QByteArrayList& lines) {
    PGconn* c = connectPg(t);
    QElapsedTimer clock;
    clock.start();
    // Needed for "on commit drop": without an open transaction the temporary table would vanish as
    // soon as its create statement ended.
    execPg(c, "begin");
    // bigserial numbers the rows as COPY delivers them, so seq follows the file order here too.
    execPg(c, "create temp table bulk_lines (seq bigserial, emp text, badge text, dept text, "
              "pin text, firstname text, lastname text, cfield1 text, cfield2 text, "
              "active text) on commit drop");
    // An empty field is an empty text, not NULL, as in the file.
    PGresult* r = PQexec(c, (QByteArray("copy bulk_lines (") + kBulkColumns +
                             ") from stdin (format csv, force_not_null (" + kBulkColumns + "))")
                                .constData());
    const bool copying = PQresultStatus(r) == PGRES_COPY_IN;
    PQclear(r);
    if (!copying)
        throw std::runtime_error(std::string("copy: ") + PQerrorMessage(c));
    // Lines are gathered and handed over once they pass 64 KB, which saves a call for each line.
    // At 90 bytes a line, that is about 730 lines. The lines must come without their own line end,
    // as one is added here.
    QByteArray chunk;
    for (const QByteArray& line : lines) {
        chunk += line;
        chunk += '\n';
        if (chunk.size() > 65536) {
            PQputCopyData(c, chunk.constData(), int(chunk.size()));
            chunk.clear();
        }
    }
    // Sends what is left below the limit, then ends the copy. Errors in the data itself show only
    // in the results read next.
    if (PQputCopyData(c, chunk.constData(), int(chunk.size())) != 1 ||
        PQputCopyEnd(c, nullptr) != 1)
        throw std::runtime_error(std::string("copy: ") + PQerrorMessage(c));
    // The results must be read until none is left, or the connection would not accept the next
    // command.
    while (PGresult* done = PQgetResult(c)) {
        const bool ok = PQresultStatus(done) == PGRES_COMMAND_OK;
        PQclear(done);
        if (!ok)
            throw std::runtime_error(std::string("copy: ") + PQerrorMessage(c));
    }
    // PostgreSQL's background job does not analyze temporary tables, so without this the planner
    // would have to guess the size of the one just filled.
    execPg(c, "analyze bulk_lines");
    execPg(c, (QByteArray(kBulkFinal) + " ").constData());
    execPg(c, "analyze bulk_final");
    // Same order as on SQLite: departments, then updates, then inserts. Each statement sees what
    // the one before it changed, although nothing is committed yet.
    for (const char* sql : kBulkUpsert)
        execPg(c, upsert(sql, t).constData());
    execPg(c, "commit");
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    PQfinish(c);
    return seconds;
}

// ---- Verification

const char* kEmpRows = "select MyNo, Badge, Dept, Pin, FirstName, LastName, CField1, CField2, "
                       "Active from Emp";
const char* kDeptRows = "select MyNo from Dept";

// Turns each row into one text such as "E000001|B1|D001", with NULL written as <null> so that it
// differs from an empty text. No order is asked for, as the comparison sorts.
QByteArrayList rowsSqlite(const Target& t, const char* sql) {
    sqlite3* db = openSqlite(t);
    QByteArrayList rows;
    {
        Stmt q(db, sql);
        while (sqlite3_step(q.s) == SQLITE_ROW) {
            QByteArray row;
            for (int c = 0; c < sqlite3_column_count(q.s); ++c) {
                // The text belongs to SQLite and is valid only until the next step, so it is
                // copied into the row.
                const auto* v = reinterpret_cast<const char*>(sqlite3_column_text(q.s, c));
                row += (c ? "|" : "") + (v ? QByteArray(v) : QByteArray("<null>"));
            }
            rows << row;
        }
    }
    sqlite3_close(db);
    return rows;
}

// Must build rows in the same form as rowsSqlite, because both are compared with the same expected
// texts.
QByteArrayList rowsPg(const Target& t, const char* sql) {
    PGconn* c = connectPg(t);
    PGresult* r = PQexec(c, sql);
    QByteArrayList rows;
    for (int i = 0; i < PQntuples(r); ++i) {
        QByteArray row;
        for (int col = 0; col < PQnfields(r); ++col)
            row += (col ? "|" : "") + (PQgetisnull(r, i, col) ? QByteArray("<null>")
                                                              : QByteArray(PQgetvalue(r, i, col)));
        rows << row;
    }
    PQclear(r);
    PQfinish(c);
    return rows;
}

// Takes both lists by value because it sorts them. Equal lists give a null string, which callers
// read as no difference. Duplicate rows stay in the lists, so a key stored twice is noticed.
QString firstDifference(const char* table, QByteArrayList actual, QByteArrayList expected) {
    std::sort(actual.begin(), actual.end());
    std::sort(expected.begin(), expected.end());
    if (actual == expected)
        return {};
    // Only the common length is compared. If actual is a, b and expected is a, b, c, no pair
    // differs and the row counts are reported instead.
    for (qsizetype i = 0; i < std::min(actual.size(), expected.size()); ++i)
        if (actual[i] != expected[i])
            return QStringLiteral("%1 row %2 is \"%3\", expected \"%4\"")
                .arg(QLatin1String(table))
                .arg(i)
                .arg(QString::fromUtf8(actual[i]), QString::fromUtf8(expected[i]));
    return QStringLiteral("%1 holds %2 rows, expected %3")
        .arg(QLatin1String(table))
        .arg(actual.size())
        .arg(expected.size());
}

} // namespace

// Expects seeded tables and returns seconds, measured without connecting and disconnecting.
double bulkLoad(const Target& t, const QByteArrayList& lines) {
    return t.sqliteFile.isEmpty() ? bulkPg(t, lines) : bulkSqlite(t, lines);
}

// Returns an empty string when both tables match. The expected Emp rows come from lines alone, so
// every stored employee must occur in them, or its untouched row would be reported as a
// difference. Stored departments are expected even if no line names them.
QString verify(const Target& t, const Dataset& d, const QByteArrayList& lines) {
    QSet<QByteArray> stored(d.storedEmployees.begin(), d.storedEmployees.end());
    QHash<QByteArray, EmployeeRecord> last; // per employee, its last line
    QHash<QByteArray, QByteArray> pin;      // per employee, its last line's PIN
    QSet<QByteArray> departments(d.storedDepartments.begin(), d.storedDepartments.end());
    for (const QByteArray& line : lines) {
        const EmployeeRecord r = parseEmployeeRecord(line);
        // A later line replaces an earlier one, while the PIN map changes only when a line carries
        // a PIN. Both ways of loading must end in this state.
        last[r.emp] = r;
        if (r.carriesPin())
            pin[r.emp] = r.pin;
        if (!r.dept.isEmpty())
            departments.insert(r.dept);
    }
    QByteArrayList emp, dept;
    for (const EmployeeRecord& r : last) {
        // An employee with PIN 1234 and later "N" is expected with 1234. One that never had a PIN
        // in the lines is expected with the seeded "0000" if stored, else with an empty text.
        const QByteArray p = pin.value(r.emp, stored.contains(r.emp) ? "0000" : "");
        emp << r.emp + '|' + r.badge + '|' + r.dept + '|' + p + '|' + r.firstName + '|' +
                   r.lastName + '|' + r.cField1 + '|' + r.cField2 + '|' + (r.active ? "1" : "0");
    }
    for (const QByteArray& code : departments)
        dept << code;
    // Must pick the engine by the same test as seeding and loading, or it would read another
    // database than the one written.
    const bool sqlite = !t.sqliteFile.isEmpty();
    QByteArrayList empRows = sqlite ? rowsSqlite(t, kEmpRows) : rowsPg(t, kEmpRows);
    for (QByteArray& row : empRows) // a boolean reads "t" or "f"
        if (row.endsWith("|t") || row.endsWith("|f"))
            row.back() = row.back() == 't' ? '1' : '0';
    QString diff = firstDifference("Emp", empRows, emp);
    // Dept is read only when Emp agrees, so the caller gets the first difference found and not a
    // list.
    if (diff.isEmpty())
        diff =
            firstDifference("Dept", sqlite ? rowsSqlite(t, kDeptRows) : rowsPg(t, kDeptRows), dept);
    return diff;
}

// Drops both tables and everything in them, so it belongs before each timed run: a second run on
// the same tables would find every employee stored and only update.
void seed(const Target& t, const Dataset& d) {
    if (!t.sqliteFile.isEmpty())
        seedSqlite(t, d);
    else
        seedPg(t, d);
}
// Takes the same lines and returns the same unit as bulkLoad, so the two times can be compared
// directly.
double straightLoop(const Target& t, const QByteArrayList& lines) {
    return t.sqliteFile.isEmpty() ? loopPg(t, lines) : loopSqlite(t, lines);
}

} // namespace rostavel::bench
