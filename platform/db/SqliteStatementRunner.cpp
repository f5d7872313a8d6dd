#include "platform/db/SqliteStatementRunner.h"

#include <QAbstractEventDispatcher>
#include <QPointer>
#include <QString>
#include <algorithm>
#include <sqlite3.h>

namespace rostavel::db {

namespace {

// The selects of this thread that hold their result (a connection is used
// only on the thread that opened it).
thread_local std::vector<SqliteStatementRunner*> t_held;
thread_local QPointer<QAbstractEventDispatcher> t_idleWatched;

// Lets go of every held read of this thread, or of one connection.
void releaseHeld(sqlite3* db = nullptr) {
    if (t_held.empty())
        return;
    const std::vector<SqliteStatementRunner*> held = t_held; // finish() edits t_held
    for (SqliteStatementRunner* runner : held)
        if (!db || runner->handle() == db)
            runner->finish();
}

// Held reads end when the thread's event loop is about to wait: an import
// holds them line by line, never across an idle service.
void releaseHeldWhenIdle() {
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (dispatcher && dispatcher != t_idleWatched) {
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock,
                         [] { releaseHeld(); });
        t_idleWatched = dispatcher;
    }
}

bool inWalMode(sqlite3* db) {
    sqlite3_stmt* pragma = nullptr;
    bool wal = false;
    if (sqlite3_prepare_v2(db, "PRAGMA main.journal_mode", -1, &pragma, nullptr) == SQLITE_OK &&
        sqlite3_step(pragma) == SQLITE_ROW) {
        const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(pragma, 0));
        wal = mode && sqlite3_stricmp(mode, "wal") == 0;
    }
    sqlite3_finalize(pragma);
    return wal;
}

// Whether a failure means the database file was lost to the connection.
// Its storage failed: the file system is full (SQLITE_FULL; a full disk may
// also show as an I/O error on write), or the engine could not read or
// write the file (SQLITE_IOERR: a disk or network file system failing). Or the file
// itself is lost: it can no longer be opened, nor its log (SQLITE_CANTOPEN),
// or it was moved or removed since it was opened. A lock held by another
// writer (SQLITE_BUSY, SQLITE_LOCKED) is not a loss: the busy time-out has
// already waited for it, and opening the file again does not end it.
Failure sqliteFailure(sqlite3* db, int rc) {
    const int primary = rc & 0xff;
    if (primary == SQLITE_FULL || primary == SQLITE_IOERR)
        return Failure::StorageFailed;
    if (primary == SQLITE_CANTOPEN)
        return Failure::ConnectionLost;
    int moved = 0;
    return sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK &&
                   moved != 0
               ? Failure::ConnectionLost
               : Failure::Refused;
}

} // namespace

SqliteStatementRunner::SqliteStatementRunner(const Secrets& secrets, sqlite3* db,
                                             const QString& sql)
    : m_secrets(secrets), m_db(db),
      m_utf8(QStringEncoder::Utf8, QStringConverter::Flag::Stateless) {
    const QByteArray text = sql.toUtf8();
    const int rc = sqlite3_prepare_v2(m_db, text.constData(), static_cast<int>(text.size()),
                                      &m_statement, nullptr);
    if (rc != SQLITE_OK) {
        const QString message = QString::fromUtf8(sqlite3_errmsg(m_db));
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
        throwDriverError(m_secrets, message, sqliteFailure(m_db, rc));
    }
    if (!m_statement) // only blanks or a comment
        throwDriverError(m_secrets, QStringLiteral("The statement is empty."));
    m_texts.resize(static_cast<size_t>(sqlite3_bind_parameter_count(m_statement)));
    m_mayHold = sqlite3_stmt_readonly(m_statement) && sqlite3_column_count(m_statement) > 0 &&
                inWalMode(m_db);
}

SqliteStatementRunner::~SqliteStatementRunner() {
    finish();
    sqlite3_finalize(m_statement);
}

sqlite3* SqliteStatementRunner::handle() const {
    return m_db;
}

void SqliteStatementRunner::fail() const {
    throwDriverError(m_secrets, QString::fromUtf8(sqlite3_errmsg(m_db)),
                     sqliteFailure(m_db, sqlite3_extended_errcode(m_db)));
}

void SqliteStatementRunner::bindText(int index, QStringView text) {
    if (text.isEmpty()) {
        // A pointer, never nullptr: that would bind NULL.
        if (sqlite3_bind_text(m_statement, index + 1, "", 0, SQLITE_STATIC) != SQLITE_OK)
            fail();
        return;
    }
    // Encoded into the buffer kept for this placeholder, which holds its
    // storage from run to run. Plain ASCII, nearly every value, is copied
    // byte by byte; anything else goes through the UTF-8 encoder.
    std::string& buffer = m_texts[static_cast<size_t>(index)];
    const auto length = static_cast<size_t>(text.size());
    buffer.resize(length);
    const char16_t* source = text.utf16();
    char16_t all = 0;
    for (size_t i = 0; i < length; ++i) {
        all |= source[i];
        buffer[i] = static_cast<char>(source[i]);
    }
    if (all >= 0x80) {
        buffer.resize(static_cast<size_t>(m_utf8.requiredSpace(text.size())));
        char* end = m_utf8.appendToBuffer(buffer.data(), text);
        buffer.resize(static_cast<size_t>(end - buffer.data()));
    }
    if (sqlite3_bind_text(m_statement, index + 1, buffer.data(), static_cast<int>(buffer.size()),
                          SQLITE_STATIC) != SQLITE_OK)
        fail();
}

void SqliteStatementRunner::bind(int index, const QVariant& value) {
    int rc = SQLITE_OK;
    switch (bindKindOf(value)) {
    case BindKind::Text:
        bindText(index, *static_cast<const QString*>(value.constData()));
        return;
    case BindKind::AsText:
        bindText(index, value.toString());
        return;
    case BindKind::Integer:
        rc = sqlite3_bind_int64(m_statement, index + 1, value.toLongLong());
        break;
    case BindKind::Real:
        rc = sqlite3_bind_double(m_statement, index + 1, value.toDouble());
        break;
    case BindKind::Bytes: {
        const QByteArray bytes = value.toByteArray();
        rc = sqlite3_bind_blob(m_statement, index + 1, bytes.constData(),
                               static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        break;
    }
    case BindKind::Null:
        rc = sqlite3_bind_null(m_statement, index + 1);
        break;
    }
    if (rc != SQLITE_OK)
        fail();
}

int SqliteStatementRunner::step() {
    // Outside a transaction a write commits by itself, and the engine
    // checkpoints the log after a commit only while nothing of the
    // connection reads: a held read must end first. The write then also
    // reads the newest snapshot, never one outdated by another connection's
    // commit.
    if (!sqlite3_stmt_readonly(m_statement))
        releaseHeld(m_db);
    return sqlite3_step(m_statement);
}

void SqliteStatementRunner::run(std::span<const QVariant* const> values) {
    finish(); // ends any earlier run that was not finished
    const size_t count = std::min(values.size(), m_texts.size());
    for (size_t i = 0; i < count; ++i)
        bind(static_cast<int>(i), *values[i]);
    // Waits for a lock up to the busy time-out, then answers SQLITE_BUSY.
    const int rc = step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        const QString message = QString::fromUtf8(sqlite3_errmsg(m_db));
        sqlite3_reset(m_statement);
        throwDriverError(m_secrets, message, sqliteFailure(m_db, rc));
    }
    m_hasRow = rc == SQLITE_ROW;
    m_changes = m_hasRow ? 0 : sqlite3_changes(m_db);
}

bool SqliteStatementRunner::keepFirstRow() {
    if (!m_hasRow)
        return false;
    const int count = sqlite3_column_count(m_statement);
    m_row.resize(static_cast<size_t>(count));
    for (int c = 0; c < count; ++c) {
        KeptColumn& kept = m_row[static_cast<size_t>(c)];
        kept.type = sqlite3_column_type(m_statement, c);
        switch (kept.type) {
        case SQLITE_INTEGER:
            kept.integer = sqlite3_column_int64(m_statement, c);
            break;
        case SQLITE_FLOAT:
            kept.real = sqlite3_column_double(m_statement, c);
            break;
        case SQLITE_NULL:
            break;
        default: { // text or blob
            const void* data = kept.type == SQLITE_BLOB ? sqlite3_column_blob(m_statement, c)
                                                        : sqlite3_column_text(m_statement, c);
            const int size = sqlite3_column_bytes(m_statement, c);
            if (data && size > 0)
                kept.bytes.assign(static_cast<const char*>(data), static_cast<size_t>(size));
            else
                kept.bytes.clear();
        }
        }
    }
    return true;
}

QVariant SqliteStatementRunner::keptValue(int column) const {
    const auto c = static_cast<size_t>(column);
    if (c >= m_row.size())
        return QVariant();
    const KeptColumn& kept = m_row[c];
    switch (kept.type) {
    case SQLITE_INTEGER:
        return QVariant(static_cast<qlonglong>(kept.integer));
    case SQLITE_FLOAT:
        return QVariant(kept.real);
    case SQLITE_NULL:
        return QVariant();
    case SQLITE_BLOB:
        return QVariant(QByteArray(kept.bytes.data(), static_cast<qsizetype>(kept.bytes.size())));
    default:
        return QVariant(
            QString::fromUtf8(kept.bytes.data(), static_cast<qsizetype>(kept.bytes.size())));
    }
}

std::vector<ResultColumn> SqliteStatementRunner::columns() const {
    std::vector<ResultColumn> result;
    const int count = sqlite3_column_count(m_statement);
    result.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        result.push_back({QString::fromUtf8(sqlite3_column_name(m_statement, i)), -1});
    return result;
}

int SqliteStatementRunner::rowsAffected() const {
    return m_changes;
}

void SqliteStatementRunner::finish() noexcept {
    // Resetting ends the statement's read transaction, so the connection
    // holds no lock between statements.
    sqlite3_reset(m_statement);
    m_hasRow = false;
    if (m_holding) {
        std::erase(t_held, this);
        m_holding = false;
    }
}

void SqliteStatementRunner::doneReading() noexcept {
    if (!m_mayHold || !m_hasRow) {
        finish();
        return;
    }
    // The statement stays on its first row, which keeps the read transaction.
    if (!m_holding) {
        t_held.push_back(this);
        m_holding = true;
        releaseHeldWhenIdle();
    }
}

void releaseHeldReads(sqlite3* db) noexcept {
    releaseHeld(db);
}

} // namespace rostavel::db
