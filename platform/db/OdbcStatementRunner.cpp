/*
 * Runs one SQL statement straight on an ODBC statement handle. The constructor allocates the
 * handle and prepares the text, or keeps it for direct execution; run then binds the values,
 * executes and describes the result, keepFirstRow copies one row into m_row, and keptValue reads
 * from that copy. finish closes the result but leaves the handle ready for another run. Parameter
 * buffers live in m_params and the driver holds pointers into them, so much of the binding code is
 * about when such a pointer must be given again. Errors go through fail, which reads the handle's
 * diagnostics.
 */
#include "platform/db/OdbcStatementRunner.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

namespace rostavel::db {

// The indicator of a parameter is handed to the driver through a cast to SQLLEN*, which works only
// while both types have the same size.
static_assert(sizeof(SQLLEN) == sizeof(long) && sizeof(SQLULEN) == sizeof(unsigned long),
              "the parameter buffers hold SQLLEN and SQLULEN as long");
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "wide ODBC texts are UTF-16");

namespace {

bool ok(SQLRETURN rc) {
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// What a SQLSTATE says of the connection: the link to the server is gone
// (class 08, connection exception, or a session the server ended,
// PostgreSQL's 57P01 to 57P03), or the server lacks the resources to go on
// (class 53: disk full, out of memory, too many connections).
Failure failureOf(const QString& state) {
    if (state.startsWith(u"53"))
        return Failure::StorageFailed;
    if (state.startsWith(u"08") || state == u"57P01" || state == u"57P02" || state == u"57P03")
        return Failure::ConnectionLost;
    // Everything else counts as the database's answer, for example 23000 for a violated
    // constraint.
    return Failure::Refused;
}

// Every diagnostic record of a handle, joined as Qt's driver joins them
// (a repeated text once); *lost when one of them says the connection is
// gone, *storage when one says the server's resources are.
QString diagnostics(SQLSMALLINT type, SQLHANDLE handle, bool* lost, bool* storage = nullptr) {
    QString text;
    // Records are numbered from 1, and the loop ends at the first number that has none.
    for (SQLSMALLINT record = 1;; ++record) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR message[1024];
        SQLSMALLINT length = 0;
        const SQLRETURN rc = SQLGetDiagRecW(type, handle, record, state, &native, message,
                                            SQLSMALLINT(std::size(message)), &length);
        if (!ok(rc))
            break;
        const Failure failure =
            failureOf(QString::fromUtf16(reinterpret_cast<const char16_t*>(state), 5));
        // A storage state sets *lost as well, so a caller that needs the difference must pass
        // storage and test it first.
        if (lost && failure != Failure::Refused)
            *lost = true;
        if (storage && failure == Failure::StorageFailed)
            *storage = true;
        // The reported length is that of the whole message, which can exceed the buffer: of 1500
        // characters the 1023 that fit before the terminator are taken.
        const qsizetype chars = std::min<qsizetype>(length, qsizetype(std::size(message)) - 1);
        const QString part =
            QString::fromUtf16(reinterpret_cast<const char16_t*>(message), chars).trimmed();
        if (!part.isEmpty() && !text.endsWith(part))
            text += (text.isEmpty() ? QString() : QStringLiteral(" ")) + part;
    }
    return text;
}

// Drivers that report a broken link with a general state (psqlODBC says
// S1000 for a session the server ended) still mark the connection dead,
// which SQL_ATTR_CONNECTION_DEAD reads without a round trip.
bool connectionDead(SQLHANDLE dbc) {
    SQLUINTEGER dead = SQL_CD_FALSE;
    return ok(SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
           dead == SQL_CD_TRUE;
}

} // namespace

// Classifies the last failure on a connection handle. Storage comes before a lost link because a
// storage state also sets lost. The dead-connection attribute is asked only when the diagnostics
// show neither, and a null handle counts as a refusal.
Failure connectionFailure(OdbcConnectionHandle dbc) {
    if (!dbc)
        return Failure::Refused;
    bool lost = false;
    bool storage = false;
    diagnostics(SQL_HANDLE_DBC, dbc.hdbc, &lost, &storage);
    return storage                            ? Failure::StorageFailed
           : lost || connectionDead(dbc.hdbc) ? Failure::ConnectionLost
                                              : Failure::Refused;
}

OdbcStatementRunner::OdbcStatementRunner(const Secrets& secrets, OdbcConnectionHandle dbc,
                                         const QString& sql, bool runOnce)
    : m_secrets(secrets), m_wide(dbc.wide) {
    SQLHANDLE stmt = SQL_NULL_HANDLE;
    m_dbc = dbc.hdbc;
    // Without a statement handle there is nowhere to read the reason but the connection's own
    // diagnostics, so fail cannot be used here.
    if (!ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc.hdbc, &stmt))) {
        bool lost = false;
        const QString message = diagnostics(SQL_HANDLE_DBC, dbc.hdbc, &lost);
        throwDriverError(m_secrets,
                         message.isEmpty() ? QStringLiteral("The driver gave no statement handle.")
                                           : message,
                         lost || connectionDead(dbc.hdbc));
    }
    m_stmt = stmt;
    // Forward-only, read-only: the cheapest cursor, and all a statement here needs.
    SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE,
                   reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY), SQL_IS_UINTEGER);
    SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_READ_ONLY),
                   SQL_IS_UINTEGER);
    if (runOnce) {
        // A non-null m_direct is what tells run to execute the text directly. No markers are
        // counted on this path, and a text that does not prepare shows up only in run.
        m_direct = sql;
        return;
    }
    SQLRETURN rc = SQL_SUCCESS;
    if (m_wide) {
        rc = SQLPrepareW(stmt, reinterpret_cast<SQLWCHAR*>(const_cast<ushort*>(sql.utf16())),
                         SQLINTEGER(sql.size()));
    } else {
        QByteArray text = sql.toLocal8Bit();
        rc = SQLPrepare(stmt, reinterpret_cast<SQLCHAR*>(text.data()), SQLINTEGER(text.size()));
    }
    if (!ok(rc)) {
        // A constructor that throws gets no destructor call, so the handle is freed here. fail
        // comes first because it reads its message from that handle.
        try {
            fail("The statement does not prepare.");
        } catch (...) {
            SQLFreeHandle(SQL_HANDLE_STMT, m_stmt);
            m_stmt = nullptr;
            throw;
        }
    }
    SQLSMALLINT markers = 0;
    // Sizes the list once, before anything is bound. The driver is given the addresses of fields
    // inside these elements, so moving them would invalidate its bindings.
    if (ok(SQLNumParams(stmt, &markers)))
        m_params.resize(size_t(std::max<SQLSMALLINT>(markers, 0)));
}

OdbcStatementRunner::~OdbcStatementRunner() {
    if (m_stmt) {
        // The open result is closed before the handle goes. Both calls need the connection, which
        // therefore has to outlive this object.
        finish();
        SQLFreeHandle(SQL_HANDLE_STMT, m_stmt);
    }
}

// Throws the driver's own message, or the fallback when the driver left none. Call it before any
// other ODBC call on m_stmt, since each call replaces the diagnostics of the one before.
void OdbcStatementRunner::fail(const char* fallback) const {
    bool lost = false;
    bool storage = false;
    QString message = diagnostics(SQL_HANDLE_STMT, m_stmt, &lost, &storage);
    if (message.isEmpty())
        message = QString::fromLatin1(fallback);
    throwDriverError(m_secrets, message,
                     storage                         ? Failure::StorageFailed
                     : lost || connectionDead(m_dbc) ? Failure::ConnectionLost
                                                     : Failure::Refused);
}

// Copies the text into the parameter's own buffer, because the driver reads it only at execution.
// The driver is told of the buffer again only if its address, capacity, type or declared size
// changed; otherwise new bytes and a new indicator are enough.
void OdbcStatementRunner::bindText(size_t index, QStringView text) {
    Param& p = m_params[index];
    const SQLSMALLINT cType = m_wide ? SQL_C_WCHAR : SQL_C_CHAR;
    if (m_wide) {
        const size_t bytes = size_t(text.size()) * sizeof(char16_t);
        // One unit more than the text, so that no driver finds it unterminated.
        if (p.bytes.size() < bytes + sizeof(char16_t))
            p.bytes.resize(std::max(bytes + sizeof(char16_t), p.bytes.size() * 2));
        std::memcpy(p.bytes.data(), text.utf16(), bytes);
        std::memset(p.bytes.data() + bytes, 0, sizeof(char16_t));
        // Counts bytes, without the terminator, even for wide text.
        p.indicator = SQLLEN(bytes);
    } else {
        const QByteArray local = text.toLocal8Bit();
        const auto bytes = size_t(local.size());
        if (p.bytes.size() < bytes + 1)
            p.bytes.resize(std::max(bytes + 1, p.bytes.size() * 2));
        std::memcpy(p.bytes.data(), local.constData(), bytes);
        p.bytes[bytes] = '\0';
        p.indicator = SQLLEN(bytes);
    }
    // The declared size covers the value's characters (at least one: a
    // zero size is refused by some drivers); it only widens.
    const SQLSMALLINT sqlType = m_wide ? SQL_WVARCHAR : SQL_VARCHAR;
    const SQLULEN chars = std::max<SQLULEN>(SQLULEN(text.size()), 1);
    // After a text of 8 characters, one of 3 keeps the declared size 8 and needs no new binding.
    // The size starts afresh when the parameter last had another type.
    const SQLULEN columnSize = std::max<SQLULEN>(chars, p.sqlType == sqlType ? p.columnSize : 0);
    if (p.cType == cType && p.sqlType == sqlType && p.columnSize == columnSize &&
        p.boundAt == p.bytes.data() && p.boundCapacity == SQLLEN(p.bytes.size()))
        return;
    p.cType = cType;
    p.sqlType = sqlType;
    p.columnSize = columnSize;
    p.boundAt = p.bytes.data();
    p.boundCapacity = SQLLEN(p.bytes.size());
    if (!ok(SQLBindParameter(m_stmt, SQLUSMALLINT(index + 1), SQL_PARAM_INPUT, cType, sqlType,
                             columnSize, 0, p.bytes.data(), SQLLEN(p.bytes.size()),
                             reinterpret_cast<SQLLEN*>(&p.indicator)))) {
        // Forgets the address, so that the next value cannot match the failed binding and skip
        // SQLBindParameter.
        p.boundAt = nullptr;
        fail("A parameter could not be bound.");
    }
}

// Puts a value into the parameter's storage and chooses its C and SQL types, then binds only if
// something differs from the last binding. Texts are handed to bindText. index must be below
// m_params.size(), which run sees to.
void OdbcStatementRunner::bind(size_t index, const QVariant& value) {
    Param& p = m_params[index];
    SQLSMALLINT cType = 0, sqlType = 0;
    SQLPOINTER buffer = nullptr;
    SQLULEN size = 0; // the declared size of a text or binary, 0 for the others
    switch (bindKindOf(value)) {
    case BindKind::Text:
        bindText(index, *static_cast<const QString*>(value.constData()));
        return;
    case BindKind::AsText:
        bindText(index, value.toString());
        return;
    case BindKind::Integer: {
        const qlonglong v = value.toLongLong();
        // 64-bit storage serves both widths. A value such as 5 is copied again as 32 bits to the
        // start of the same storage, where the driver reads SQL_C_SLONG; 3000000000 does not fit
        // and stays SQL_C_SBIGINT. Going from one to the other changes cType and so forces a new
        // binding.
        p.integer = v;
        p.indicator = 0;
        // 32 bits where the value fits, as a plain integer column expects.
        if (v >= INT32_MIN && v <= INT32_MAX) {
            const auto small = static_cast<SQLINTEGER>(v);
            std::memcpy(&p.integer, &small, sizeof small);
            cType = SQL_C_SLONG;
            sqlType = SQL_INTEGER;
        } else {
            cType = SQL_C_SBIGINT;
            sqlType = SQL_BIGINT;
        }
        buffer = &p.integer;
        break;
    }
    case BindKind::Real:
        p.real = value.toDouble();
        p.indicator = 0;
        cType = SQL_C_DOUBLE;
        sqlType = SQL_DOUBLE;
        buffer = &p.real;
        break;
    case BindKind::Bytes: {
        const QByteArray bytes = value.toByteArray();
        // The extra byte keeps the buffer from being empty, so even a zero-length value has an
        // address to bind.
        if (p.bytes.size() < size_t(bytes.size()) + 1)
            p.bytes.resize(std::max(size_t(bytes.size()) + 1, p.bytes.size() * 2));
        std::memcpy(p.bytes.data(), bytes.constData(), size_t(bytes.size()));
        p.indicator = SQLLEN(bytes.size());
        cType = SQL_C_BINARY;
        sqlType = SQL_VARBINARY;
        buffer = p.bytes.data();
        // At least 1, and never less than the size declared for an earlier binary value, so that
        // shorter values reuse the binding.
        size = std::max<SQLULEN>(std::max<SQLULEN>(SQLULEN(bytes.size()), 1),
                                 p.sqlType == SQL_VARBINARY ? p.columnSize : 0);
        break;
    }
    case BindKind::Null:
        // Bound as a text, its kind kept when it had one.
        p.indicator = SQL_NULL_DATA;
        // The driver reads the indicator through the address it already has, so a parameter last
        // bound as an integer becomes a null integer without another call.
        if (p.cType != 0 && p.boundAt)
            return;
        cType = m_wide ? SQL_C_WCHAR : SQL_C_CHAR;
        sqlType = m_wide ? SQL_WVARCHAR : SQL_VARCHAR;
        if (p.bytes.empty())
            p.bytes.resize(sizeof(char16_t));
        buffer = p.bytes.data();
        size = 1;
        break;
    }
    const SQLULEN columnSize = size;
    // Only the byte buffer has a capacity to report; the fixed-size numbers pass 0.
    const SQLLEN capacity = buffer == p.bytes.data() ? SQLLEN(p.bytes.size()) : 0;
    if (p.cType == cType && p.sqlType == sqlType && p.boundAt == buffer &&
        p.boundCapacity == capacity && (columnSize == 0 || p.columnSize == columnSize))
        return;
    p.cType = cType;
    p.sqlType = sqlType;
    p.columnSize = columnSize;
    p.boundAt = buffer;
    p.boundCapacity = capacity;
    if (!ok(SQLBindParameter(m_stmt, SQLUSMALLINT(index + 1), SQL_PARAM_INPUT, cType, sqlType,
                             columnSize, 0, buffer, capacity,
                             reinterpret_cast<SQLLEN*>(&p.indicator)))) {
        p.boundAt = nullptr;
        fail("A parameter could not be bound.");
    }
}

// Executes once with the given values. The order matters: the old result is closed before
// executing again, values are bound before execution, and the columns are described after it. When
// it throws on execution the statement has been closed and can be run again.
void OdbcStatementRunner::run(std::span<const QVariant* const> values) {
    finish(); // ends any earlier run that was not finished
    if (!m_direct.isNull() && m_params.size() < values.size())
        m_params.resize(values.size()); // not prepared: the caller's values say how many
    // Values beyond the known markers are not bound.
    const size_t count = std::min(values.size(), m_params.size());
    for (size_t i = 0; i < count; ++i)
        bind(i, *values[i]);
    SQLRETURN rc = SQL_SUCCESS;
    if (m_direct.isNull()) {
        rc = SQLExecute(m_stmt);
    } else if (m_wide) {
        rc = SQLExecDirectW(m_stmt,
                            reinterpret_cast<SQLWCHAR*>(const_cast<ushort*>(m_direct.utf16())),
                            SQLINTEGER(m_direct.size()));
    } else {
        QByteArray text = m_direct.toLocal8Bit();
        rc =
            SQLExecDirect(m_stmt, reinterpret_cast<SQLCHAR*>(text.data()), SQLINTEGER(text.size()));
    }
    // Set before the calls below that can throw, so that a later finish still closes this result.
    m_pending = true;
    // A searched update or delete that meets no row answers SQL_NO_DATA.
    if (!ok(rc) && rc != SQL_NO_DATA) {
        // The message is read first and the statement closed afterwards, as closing would discard
        // the diagnostics.
        try {
            fail("The statement failed.");
        } catch (...) {
            SQLFreeStmt(m_stmt, SQL_CLOSE);
            throw;
        }
    }
    // Described on the first successful run and kept for later ones; until then columns() is
    // empty.
    if (!m_described)
        describe();
    // A statement that yields columns has a cursor to fetch from, even when it holds no rows; one
    // without columns has a count of changed rows instead.
    m_cursorOpen = !m_columns.empty();
    m_changes = 0;
    if (!m_cursorOpen) {
        SQLLEN rows = 0;
        // Drivers answer -1 when they do not know the count, which becomes 0 here.
        if (rc != SQL_NO_DATA && ok(SQLRowCount(m_stmt, &rows)))
            m_changes = int(std::max<SQLLEN>(rows, 0));
    }
}

// Reads name, type and size of each result column and sizes m_row to match. m_described is set
// last, so a failure halfway makes the next run start over.
void OdbcStatementRunner::describe() {
    m_columns.clear();
    SQLSMALLINT count = 0;
    if (!ok(SQLNumResultCols(m_stmt, &count)))
        fail("The result's columns could not be read.");
    m_columns.resize(size_t(std::max<SQLSMALLINT>(count, 0)));
    for (SQLSMALLINT c = 0; c < count; ++c) {
        SQLWCHAR name[256];
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        if (!ok(SQLDescribeColW(m_stmt, SQLUSMALLINT(c + 1), name, SQLSMALLINT(std::size(name)),
                                &nameLength, &type, &size, &digits, &nullable)))
            fail("The result's columns could not be read.");
        Column& column = m_columns[size_t(c)];
        // The driver reports the full length of a name, so a longer one is cut to the 255 units
        // the buffer holds.
        column.name =
            QString::fromUtf16(reinterpret_cast<const char16_t*>(name),
                               std::min<qsizetype>(nameLength, qsizetype(std::size(name)) - 1));
        column.sqlType = type;
        column.size = size;
    }
    m_row.resize(m_columns.size());
    m_described = true;
}

// Copies one column of the fetched row into m_row, choosing the C type by the column's SQL type.
// keepFirstRow calls it from left to right, the one order that every driver supports for
// SQLGetData.
void OdbcStatementRunner::readColumn(size_t column) {
    Kept& kept = m_row[column];
    const Column& c = m_columns[column];
    const auto number = SQLUSMALLINT(column + 1);
    SQLLEN indicator = 0;
    SQLRETURN rc = SQL_SUCCESS;
    switch (c.sqlType) {
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT: {
        SQLBIGINT v = 0;
        rc = SQLGetData(m_stmt, number, SQL_C_SBIGINT, &v, sizeof v, &indicator);
        kept.kind = Kept::Integer;
        kept.integer = v;
        break;
    }
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE: {
        double v = 0;
        rc = SQLGetData(m_stmt, number, SQL_C_DOUBLE, &v, sizeof v, &indicator);
        kept.kind = Kept::Real;
        kept.real = v;
        break;
    }
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
    default: {
        // Texts (and every other kind, read as its text) and binaries, in
        // pieces when a value is longer than the buffer: each piece but the
        // last fills the buffer, a text's piece up to its terminator.
        const bool binary =
            c.sqlType == SQL_BINARY || c.sqlType == SQL_VARBINARY || c.sqlType == SQL_LONGVARBINARY;
        const auto cType = SQLSMALLINT(binary ? SQL_C_BINARY : m_wide ? SQL_C_WCHAR : SQL_C_CHAR);
        const size_t terminator = binary ? 0 : m_wide ? sizeof(SQLWCHAR) : 1;
        kept.kind = binary ? Kept::Binary : Kept::Text;
        kept.bytes.clear();
        // First guess from the declared size, kept between 64 bytes and 64 KB: size 10 gives 48
        // and so 64, size 100 gives 408.
        size_t chunk = std::clamp<size_t>(size_t(c.size) * 4 + 8, 64, size_t{64} * 1024);
        for (;;) {
            const size_t at = kept.bytes.size();
            kept.bytes.resize(at + chunk);
            rc = SQLGetData(m_stmt, number, cType, kept.bytes.data() + at, SQLLEN(chunk),
                            &indicator);
            if (rc == SQL_NO_DATA) { // every piece was read already
                kept.bytes.resize(at);
                rc = SQL_SUCCESS;
                break;
            }
            if (!ok(rc) || indicator == SQL_NULL_DATA) {
                kept.bytes.resize(at);
                break;
            }
            // The indicator tells what was left before this call. With wide text of 100 bytes and
            // a chunk of 64, 62 bytes fit beside the terminator: 100 is more than 62, so another
            // piece follows.
            const bool more = rc == SQL_SUCCESS_WITH_INFO &&
                              (indicator == SQL_NO_TOTAL || size_t(indicator) > chunk - terminator);
            if (!more) {
                // The length read, never beyond what the buffer holds.
                kept.bytes.resize(
                    at + size_t(std::clamp<SQLLEN>(indicator, 0, SQLLEN(chunk - terminator))));
                break;
            }
            // Drops the terminator so that the next piece joins directly. In the example 62 bytes
            // stay, the next chunk is 128, and its 38 bytes complete the 100.
            kept.bytes.resize(at + chunk - terminator);
            chunk *= 2;
        }
        break;
    }
    }
    if (!ok(rc))
        fail("A column of the result could not be read.");
    // Comes last because the type switch has already set a kind, and whether the value is null is
    // known only from the indicator.
    if (indicator == SQL_NULL_DATA)
        kept.kind = Kept::Null;
}

// Fetches one row and copies all its columns, so keptValue works after the cursor is closed. On
// false m_row is not touched and may still hold an earlier run's row, so read keptValue only after
// true.
bool OdbcStatementRunner::keepFirstRow() {
    if (!m_cursorOpen)
        return false;
    const SQLRETURN rc = SQLFetch(m_stmt);
    if (rc == SQL_NO_DATA)
        return false;
    if (!ok(rc))
        fail("The result's first row could not be read.");
    for (size_t c = 0; c < m_columns.size(); ++c)
        readColumn(c);
    return true;
}

QVariant OdbcStatementRunner::keptValue(int column) const {
    // A negative column turns into a huge index and fails the range check below, which gives an
    // invalid QVariant.
    const auto c = static_cast<size_t>(column);
    if (c >= m_row.size())
        return QVariant();
    const Kept& kept = m_row[c];
    switch (kept.kind) {
    case Kept::Null:
        return QVariant();
    case Kept::Integer:
        // Only a BIGINT column comes back as 64 bits; the smaller types, bit included, fit an int
        // and are returned as one.
        if (m_columns[c].sqlType == SQL_BIGINT)
            return QVariant(static_cast<qlonglong>(kept.integer));
        return QVariant(static_cast<int>(kept.integer));
    case Kept::Real:
        return QVariant(kept.real);
    case Kept::Binary:
        return QVariant(QByteArray(kept.bytes.data(), qsizetype(kept.bytes.size())));
    case Kept::Text:
        break;
    }
    if (m_wide)
        return QVariant(QString::fromUtf16(reinterpret_cast<const char16_t*>(kept.bytes.data()),
                                           qsizetype(kept.bytes.size() / sizeof(char16_t))));
    return QVariant(QString::fromLocal8Bit(kept.bytes.data(), qsizetype(kept.bytes.size())));
}

std::vector<ResultColumn> OdbcStatementRunner::columns() const {
    std::vector<ResultColumn> result;
    result.reserve(m_columns.size());
    // Sizes above INT_MAX are capped before the narrowing to int.
    for (const Column& c : m_columns)
        result.push_back({c.name, int(std::min<SQLULEN>(c.size, INT_MAX))});
    return result;
}

int OdbcStatementRunner::rowsAffected() const {
    return m_changes;
}

void OdbcStatementRunner::finish() noexcept {
    // Also after a statement without rows: a server that allows one pending
    // result per connection (SQL Server without MARS) may still hold the
    // counts of its triggers.
    if (m_pending) {
        // SQL_CLOSE discards the result only: the prepared text and the parameter bindings
        // survive, which is what lets bind skip unchanged ones in the next run.
        SQLFreeStmt(m_stmt, SQL_CLOSE);
        m_pending = false;
    }
    m_cursorOpen = false;
}

} // namespace rostavel::db
