#include "platform/db/Connection.h"

#include "platform/db/ConnectionString.h"
#include "platform/db/EngineHandles.h"
#include "platform/db/OdbcDataSources.h"
#include "platform/db/OpenPlan.h"
#include "platform/db/Secrets.h"
#include "platform/db/SqliteLog.h"

#include <QAtomicInteger>
#include <QHash>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <algorithm>
#include <sqlite3.h>
#include <vector>

namespace rostavel::db {
namespace {

// Each opening gets a Qt connection of its own name, so that one that failed
// or was closed is gone completely before the next one is made.
QString nextQtConnectionName() {
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("rostavel-db-%1").arg(++counter);
}

// The driver's own message: its database text, or Qt's text where the
// driver gave none.
QString driverMessage(const QSqlError& error) {
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.driverText().trimmed();
    if (text.isEmpty())
        text = QStringLiteral("The database reported a failure without a message.");
    return text;
}

// The declared width in a SQLite column type ("varchar(20)", "CHAR (4)").
int widthOfSqliteType(const QString& type) {
    static const QRegularExpression width(QStringLiteral("\\(\\s*(\\d+)\\s*\\)"));
    const QRegularExpressionMatch m = width.match(type);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

} // namespace

struct Connection::Impl {
    QString connectionString;
    ConnectionString attributes;
    bool configured = false;
    Secrets secrets;

    QString qtName;
    QSqlDatabase db;
    Backend backend = Backend::None;
    quint64 generation = 0;
    std::vector<AttachedStatement*> queries;
    QString sqliteFile;                         // the SQLite file of the last opening
    QHash<QString, QHash<QString, int>> widths; // lower-case table -> lower-case column -> width
    QHash<QString, FlagColumn> flagColumns;     // "table.column", lower case
};

Connection::Connection() : d(std::make_unique<Impl>()) {}

Connection::~Connection() {
    close();
    for (AttachedStatement* q : d->queries)
        q->connectionGone();
}

void Connection::setConnectionString(const QString& connectionString) {
    ConnectionString parsed = ConnectionString::parse(connectionString);
    d->connectionString = connectionString;
    d->attributes = std::move(parsed);
    d->configured = true;
    d->widths.clear();
    d->flagColumns.clear();

    QStringList secrets{connectionString};
    const QString password = d->attributes.value(u"Password");
    if (!password.isEmpty())
        secrets << password << quoteAttributeValue(password) << bracedOdbcValue(password);
    d->secrets.assign(std::move(secrets));
}

void Connection::open() {
    if (connected())
        return;
    if (!d->configured)
        throw DbError(QStringLiteral("The connection has no connection string."));

    const OpenPlan plan = planOpen(d->attributes, odbcDataSourceDriver, sqlServerDriverName());
    close(); // drops what is left of an opening that the server ended

    d->qtName = nextQtConnectionName();
    d->db = QSqlDatabase::addDatabase(plan.qtDriver, d->qtName);
    d->db.setDatabaseName(plan.databaseName);
    d->db.setUserName(plan.userName);
    d->db.setPassword(plan.password);
    d->db.setConnectOptions(plan.connectOptions);
    if (!d->db.open()) {
        const QString message = redact(openFailureMessage(plan, driverMessage(d->db.lastError())));
        d->db = QSqlDatabase();
        QSqlDatabase::removeDatabase(d->qtName);
        throw DbError(message, true); // the database could not be reached
    }
    d->backend = plan.backend;
    d->sqliteFile = plan.sqliteFile;
    ++d->generation;

    if (plan.backend == Backend::SQLite) {
        // With a write-ahead log, NORMAL keeps the file consistent on power loss and
        // saves a device flush per commit; with a rollback journal only FULL does.
        QSqlQuery mode(d->db);
        if (mode.exec(QStringLiteral("PRAGMA journal_mode")) && mode.next() &&
            mode.value(0).toString().compare(u"wal", Qt::CaseInsensitive) == 0)
            mode.exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
    }
}

QString Connection::databaseFile() const {
    return connected() && d->backend == Backend::SQLite ? d->sqliteFile : QString();
}

void Connection::checkDatabaseFile() const {
    if (!connected() || d->backend != Backend::SQLite)
        return;
    sqlite3* db = sqliteHandle(d->db);
    if (!db)
        return;
    // The engine compares the file it has open with what its path names now.
    int moved = 0;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved)
        throw DbError(QStringLiteral("The database file %1 was moved, removed or replaced while "
                                     "the service had it open.")
                          .arg(databaseFile()),
                      Failure::ConnectionLost);
}

void Connection::makeDurable() {
    if (!connected())
        throw DbError(QStringLiteral("The connection is not open."), true);
    if (d->backend != Backend::SQLite)
        return;          // the server flushes each commit before it answers
    checkDatabaseFile(); // rows in a file nobody opens again are not durable
    sqlite3* db = sqliteHandle(d->db);
    if (!db)
        throw DbError(QStringLiteral("The SQLite connection has no engine handle."));
    // The log (or rollback journal) of the main database as the engine has it
    // open; its xSync is the flush the engine itself does at a FULL commit.
    sqlite3_file* journal = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &journal) != SQLITE_OK ||
        !journal || !journal->pMethods)
        return; // no log open: nothing was committed through one
    QSqlQuery mode(d->db);
    if (!mode.exec(QStringLiteral("PRAGMA journal_mode")) || !mode.next() ||
        mode.value(0).toString().compare(u"wal", Qt::CaseInsensitive) != 0)
        return; // a rollback journal runs with synchronous FULL: each commit is on disk
    mode.finish();
    const int rc = journal->pMethods->xSync(journal, SQLITE_SYNC_NORMAL);
    if (rc != SQLITE_OK)
        throw DbError(QStringLiteral("The database's write-ahead log could not be flushed "
                                     "to disk (SQLite error %1).")
                          .arg(rc),
                      Failure::StorageFailed);
    // Then the log goes into the database file and is emptied, so that it
    // takes no room until the next file; one that another connection keeps
    // is only larger, the rows are on disk already.
    truncateSqliteLog(db);
}

void Connection::close() noexcept {
    // Prepared statements go before the connection: QODBC must free them first.
    for (AttachedStatement* q : d->queries)
        q->release();
    if (d->db.isValid()) {
        d->db.close();
        d->db = QSqlDatabase();
        QSqlDatabase::removeDatabase(d->qtName);
    }
    d->backend = Backend::None;
}

void Connection::cancel() noexcept {
    // Statements run synchronously on the thread that owns the connection, so
    // what can still be pending when this runs is an unread result.
    for (AttachedStatement* q : d->queries)
        q->finishResult();
}

bool Connection::connected() const {
    return d->db.isValid() && d->db.isOpen();
}

Backend Connection::backend() const {
    return d->backend;
}

QString Connection::redact(QString text) const {
    return d->secrets.redact(std::move(text));
}

QSqlDatabase Connection::database() const {
    return d->db;
}

int Connection::columnWidth(const QString& table, const QString& column) {
    const QString tableKey = table.toLower();
    auto it = d->widths.find(tableKey);
    if (it == d->widths.end()) {
        QHash<QString, int> columns;
        if (d->backend == Backend::SQLite) {
            QSqlQuery info(d->db);
            if (info.exec(QStringLiteral("PRAGMA table_info(%1)")
                              .arg(d->db.driver()->escapeIdentifier(table, QSqlDriver::TableName))))
                while (info.next())
                    columns.insert(info.value(1).toString().toLower(),
                                   widthOfSqliteType(info.value(2).toString()));
        } else if (connected()) {
            const QSqlRecord record = d->db.record(table);
            for (int i = 0; i < record.count(); ++i)
                columns.insert(record.fieldName(i).toLower(), record.field(i).length());
        }
        if (columns.isEmpty())
            return -1; // not cached: the table may appear later
        it = d->widths.insert(tableKey, columns);
    }
    return it->value(column.toLower(), -1);
}

Connection::FlagColumn Connection::flagColumn(const QString& table, const QString& column) {
    const QString key = table.toLower() + u'.' + column.toLower();
    if (auto it = d->flagColumns.constFind(key); it != d->flagColumns.constEnd())
        return *it;
    open();
    FlagColumn flag;
    if (d->backend != Backend::SQLite && d->db.driver()->dbmsType() == QSqlDriver::PostgreSQL) {
        // The names resolve as in an unquoted statement: the table through
        // the search path, the column folded to lower case (a name that
        // differs from its folded form is one no unquoted statement
        // reaches). A type of the numeric category (domains included)
        // takes integers.
        auto q = prepareStatement(
            *this,
            QStringLiteral("SELECT t.typcategory, format_type(a.atttypid, a.atttypmod) "
                           "FROM pg_attribute a JOIN pg_type t ON t.oid = a.atttypid "
                           "WHERE a.attrelid = to_regclass(?) AND a.attname = lower(?) "
                           "AND a.attnum > 0 AND NOT a.attisdropped"),
            true);
        const QVariant names[] = {table, column};
        const QVariant* bound[] = {&names[0], &names[1]};
        q->run(bound);
        const bool found = q->keepFirstRow();
        q->finish();
        if (!found)
            return flag; // not cached: the table may appear later
        if (q->keptValue(0).toString() != QLatin1String("N")) {
            flag.takesIntegers = false;
            flag.typeName = q->keptValue(1).toString();
        }
    }
    d->flagColumns.insert(key, flag);
    return flag;
}

void Connection::beginTransaction() {
    open();
    if (!d->db.transaction())
        throw DbError(redact(driverMessage(d->db.lastError())));
}

void Connection::commit() {
    if (connected() && backend() == Backend::SQLite) {
        // Through the engine's own statement, so that a commit refused for
        // want of space (a write-ahead log that can no longer grow) is known
        // as the storage failure it is, not as a refusal.
        prepareEngineStatement(d->db, d->secrets, QStringLiteral("COMMIT"), true)->run({});
        return;
    }
    if (!connected())
        throw DbError(redact(driverMessage(d->db.lastError())));
    if (!d->db.commit())
        throw DbError(redact(driverMessage(d->db.lastError())),
                      connectionFailure(odbcHandle(d->db)));
}

void Connection::rollback() noexcept {
    if (connected())
        d->db.rollback();
}

quint64 Connection::generation() const {
    return d->generation;
}

void Connection::attach(AttachedStatement* q) {
    d->queries.push_back(q);
}

void Connection::detach(AttachedStatement* q) {
    std::erase(d->queries, q);
}

std::unique_ptr<StatementRunner> prepareStatement(Connection& connection, const QString& sql,
                                                  bool runOnce) {
    if (!connection.connected())
        throw DbError(QStringLiteral("The connection is not open."), true);
    return prepareEngineStatement(connection.d->db, connection.d->secrets, sql, runOnce);
}

} // namespace rostavel::db
