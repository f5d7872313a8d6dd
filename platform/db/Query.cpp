#include "platform/db/Query.h"

#include "platform/db/QueryImpl.h"

#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>

namespace rostavel::db {
namespace {

const QRegularExpression kPlainSelect(
    QStringLiteral("^\\s*select\\s+(?!distinct\\b|top\\b)(.*?)\\s+from\\s+([A-Za-z_][A-Za-z0-9_]*)"
                   "(\\s+where\\s.*)?\\s*$"),
    QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);

const QRegularExpression kSelectKeyword(QStringLiteral("^\\s*select\\s+"),
                                        QRegularExpression::CaseInsensitiveOption);

// The value as it is sent: text never as NULL, a flag as 1 or 0 (every
// engine's bit, boolean-as-integer and integer columns take that).
QVariant wireValue(const ParamDecl& decl, const QVariant& value) {
    if (decl.type == ParamDecl::Type::Boolean || value.typeId() == QMetaType::Bool)
        return QVariant(value.toBool() ? 1 : 0);
    QString text = value.toString();
    if (text.isNull())
        text = QStringLiteral(""); // empty, not null: bound as '' rather than NULL
    return QVariant(text);
}

} // namespace

QString editableTable(QStringView sql) {
    const QRegularExpressionMatch m = kPlainSelect.match(sql.toString());
    return m.hasMatch() ? m.captured(2) : QString();
}

Query::Query(Connection& connection, QStringList lines, std::vector<ParamDecl> params)
    : d(std::make_unique<Impl>()) {
    d->connection = &connection;
    d->text = lines.join(QLatin1Char('\n'));
    d->markers = rewriteMarkers(d->text);
    d->params = std::move(params);
    for (const QString& name : d->markers.names) {
        int index = d->paramIndex(name);
        if (index < 0) {
            d->params.push_back({name, ParamDecl::Type::Text, 0, true});
            index = static_cast<int>(d->params.size()) - 1;
        }
        d->markerParam.push_back(index);
    }
    d->values.resize(d->params.size());
    d->table = editableTable(d->markers.sql);
    connection.attach(this);
}

Query::~Query() {
    release();
    if (d->connection)
        d->connection->detach(this);
}

const QString& Query::text() const {
    return d->text;
}

int Query::Impl::paramIndex(QStringView name) const {
    for (size_t i = 0; i < params.size(); ++i)
        if (params[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return -1;
}

void Query::setParam(QStringView name, const QVariant& value) {
    const int index = d->paramIndex(name);
    if (index < 0)
        throw DbError(QStringLiteral("The statement has no parameter named %1.").arg(name));
    d->values[static_cast<size_t>(index)] = value;
}

void Query::Impl::fail(const QSqlError& error) const {
    QString message = error.databaseText().trimmed();
    if (message.isEmpty())
        message = error.driverText().trimmed();
    throw DbError(connection ? connection->redact(message) : message);
}

QString Query::Impl::sqlFor(RowKey key) const {
    QString sql = markers.sql;
    const char* expression = key == RowKey::SqliteRowid    ? "rowid"
                             : key == RowKey::PostgresCtid ? "ctid"
                                                           : nullptr;
    if (expression) {
        const QRegularExpressionMatch m = kSelectKeyword.match(sql);
        sql.insert(m.capturedEnd(), QLatin1String(expression) + QStringLiteral(" AS ") +
                                        kRowKeyAlias + QStringLiteral(", "));
    }
    return sql;
}

void Query::Impl::prepare() {
    if (!connection)
        throw DbError(QStringLiteral("The statement's connection no longer exists."));
    connection->open(); // the implicit open; does nothing while open
    if (prepared && preparedFor == connection->generation())
        return;

    const QSqlDatabase db = connection->database();
    sqlServer = db.driver()->dbmsType() == QSqlDriver::MSSqlServer;
    rowKey = RowKey::None;
    if (!table.isEmpty()) {
        if (connection->backend() == Backend::SQLite)
            rowKey = RowKey::SqliteRowid;
        else if (db.driver()->dbmsType() == QSqlDriver::PostgreSQL)
            rowKey = RowKey::PostgresCtid;
        else
            rowKey = RowKey::Optimistic;
    }
    updates.clear();
    prepared = std::make_unique<QSqlQuery>(db);
    prepared->setForwardOnly(true);
    if (!prepared->prepare(sqlFor(rowKey))) {
        const QSqlError error = prepared->lastError();
        prepared.reset();
        fail(error);
    }
    preparedFor = connection->generation();
}

void Query::Impl::bindAndExec() {
    prepare();
    for (size_t i = 0; i < markerParam.size(); ++i) {
        const auto p = static_cast<size_t>(markerParam[i]);
        prepared->bindValue(static_cast<int>(i), wireValue(params[p], values[p]));
    }
    if (!prepared->exec())
        fail(prepared->lastError());
}

void Query::ExecSQL() {
    d->bindAndExec();
    d->prepared->finish();
}

void Query::Open() {
    Close();
    d->bindAndExec();
    if (d->prepared->next()) {
        d->hasRow = true;
        d->row = d->prepared->record();
        const int key = d->row.indexOf(kRowKeyAlias);
        if (key >= 0 && d->rowKey != RowKey::Optimistic) {
            d->rowKeyValue = d->row.value(key);
            d->row.remove(key);
        }
    } else if (d->prepared->lastError().isValid()) {
        const QSqlError error = d->prepared->lastError();
        d->prepared->finish();
        d->fail(error);
    }
    // Only the first row is used: the result is read and let go at once, so
    // the connection is free for the next statement (some servers allow only
    // one pending result per connection).
    d->prepared->finish();
}

bool Query::Eof() const {
    return !d->hasRow;
}

void Query::Close() noexcept {
    d->hasRow = false;
    d->row = QSqlRecord();
    d->rowKeyValue = QVariant();
    d->editing = false;
    d->changes.clear();
}

QVariant Query::field(QStringView column) const {
    const int index = d->row.indexOf(column.toString());
    return index < 0 ? QVariant() : d->row.value(index);
}

void Query::release() noexcept {
    d->updates.clear();
    d->prepared.reset();
}

void Query::finishResult() noexcept {
    if (d->prepared)
        d->prepared->finish();
}

void Query::connectionGone() noexcept {
    release();
    d->connection = nullptr;
}

} // namespace rostavel::db
