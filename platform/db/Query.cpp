#include "platform/db/Query.h"

#include "platform/db/QueryImpl.h"

#include <QRegularExpression>
#include <QSqlDriver>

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
    if (value.typeId() == QMetaType::QString &&
        !static_cast<const QString*>(value.constData())->isNull())
        return value;
    QString text = value.toString();
    if (text.isNull())
        text = QStringLiteral(""); // empty, not null: bound as '' rather than NULL
    return QVariant(text);
}

} // namespace

bool sameName(QStringView a, QStringView b) {
    if (a.size() != b.size())
        return false;
    // ASCII letters compared here; only a name with other letters needs
    // Unicode case folding.
    for (qsizetype i = 0; i < a.size(); ++i) {
        const char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x == y)
            continue;
        if ((x | y) >= 0x80)
            return a.compare(b, Qt::CaseInsensitive) == 0;
        if ((x | 0x20) != (y | 0x20) || (x | 0x20) < u'a' || (x | 0x20) > u'z')
            return false;
    }
    return true;
}

QString editableTable(QStringView sql) {
    const QRegularExpressionMatch m = kPlainSelect.match(sql.toString());
    return m.hasMatch() ? m.captured(2) : QString();
}

Query::Query(Connection& connection, const QStringList& lines, std::vector<ParamDecl> params)
    : d(std::make_unique<QueryImpl>()) {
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
    for (size_t i = 0; i < d->params.size(); ++i)
        d->values[i] = wireValue(d->params[i], QVariant());
    for (const int p : d->markerParam)
        d->bound.push_back(&d->values[static_cast<size_t>(p)]);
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

int QueryImpl::paramIndex(QStringView name) const {
    // Callers set the parameters in the same order every time: start where
    // the last look-up ended.
    const size_t count = params.size();
    for (size_t n = 0; n < count; ++n) {
        const size_t i = (paramHint + n) % count;
        if (sameName(params[i].name, name)) {
            paramHint = (i + 1) % count;
            return static_cast<int>(i);
        }
    }
    return -1;
}

void Query::setParam(QStringView name, const QVariant& value) {
    const int index = d->paramIndex(name);
    if (index < 0)
        throw DbError(QStringLiteral("The statement has no parameter named %1.").arg(name));
    const auto i = static_cast<size_t>(index);
    d->values[i] = wireValue(d->params[i], value);
}

QString QueryImpl::sqlFor(RowKey key) const {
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

void QueryImpl::prepare() {
    if (!connection)
        throw DbError(QStringLiteral("The statement's connection no longer exists."));
    connection->open(); // the implicit open; does nothing while open
    if (prepared && preparedFor == connection->generation())
        return;

    const QSqlDriver* driver = connection->database().driver();
    sqlServer = driver->dbmsType() == QSqlDriver::MSSqlServer;
    rowKey = RowKey::None;
    if (!table.isEmpty()) {
        if (connection->backend() == Backend::SQLite)
            rowKey = RowKey::SqliteRowid;
        else if (driver->dbmsType() == QSqlDriver::PostgreSQL)
            rowKey = RowKey::PostgresCtid;
        else
            rowKey = RowKey::Optimistic;
    }
    updates.clear();
    prepared.reset();
    columnsKnown = false;
    prepared = prepareStatement(*connection, sqlFor(rowKey));
    preparedFor = connection->generation();
}

void QueryImpl::run() {
    prepare();
    prepared->run(bound);
}

// The select's columns and, for an editable one, their declared widths:
// the driver reports them with the result through ODBC, SQLite only in its
// catalogue.
void QueryImpl::resolveColumns() {
    columns.clear();
    resultColumn.clear();
    widths.clear();
    rowKeyColumn = -1;
    const std::vector<ResultColumn> result = prepared->columns();
    for (size_t c = 0; c < result.size(); ++c) {
        if (rowKey != RowKey::Optimistic && rowKeyColumn < 0 &&
            result[c].name.compare(kRowKeyAlias, Qt::CaseInsensitive) == 0) {
            rowKeyColumn = static_cast<int>(c);
            continue;
        }
        int width = result[c].reportedWidth;
        if (connection->backend() == Backend::SQLite)
            width = table.isEmpty() ? -1 : connection->columnWidth(table, result[c].name);
        columns.push_back(result[c].name);
        resultColumn.push_back(static_cast<int>(c));
        widths.push_back(width);
    }
    row.assign(columns.size(), QVariant());
    rowLoaded.resize(columns.size());
    edited.assign(columns.size(), QVariant());
    changed.resize(columns.size());
    columnHint = 0;
    columnsKnown = true;
}

int QueryImpl::columnIndex(QStringView name) const {
    // Callers name the columns in the same order every time: start where
    // the last look-up ended.
    const size_t count = columns.size();
    for (size_t n = 0; n < count; ++n) {
        const size_t i = (columnHint + n) % count;
        if (sameName(columns[i], name)) {
            columnHint = (i + 1) % count;
            return static_cast<int>(i);
        }
    }
    return -1;
}

void Query::ExecSQL() {
    d->run();
    d->prepared->finish();
}

void Query::Open() {
    Close();
    d->run();
    if (!d->columnsKnown)
        d->resolveColumns();
    try {
        if (d->prepared->keepFirstRow()) {
            d->hasRow = true;
            d->rowLoaded.clear();
            if (d->rowKeyColumn >= 0)
                d->rowKeyValue = d->prepared->keptValue(d->rowKeyColumn);
        }
    } catch (...) {
        d->prepared->finish();
        throw;
    }
    // Only the first row is used, and it has been copied: the result is let
    // go at once (some servers allow only one pending result per connection),
    // or, where that saves the statements that follow some work, held until
    // Close (see StatementRunner::doneReading).
    d->prepared->doneReading();
}

bool Query::Eof() const {
    return !d->hasRow;
}

void Query::Close() noexcept {
    if (d->prepared)
        d->prepared->finish();
    d->hasRow = false;
    d->rowKeyValue = QVariant();
    d->editing = false;
}

QVariant Query::field(QStringView column) const {
    if (!d->hasRow)
        return QVariant();
    const int index = d->columnIndex(column);
    return index < 0 ? QVariant() : d->rowValue(static_cast<size_t>(index));
}

const QVariant& QueryImpl::rowValue(size_t column) const {
    if (!rowLoaded.contains(column)) {
        row[column] = prepared ? prepared->keptValue(resultColumn[column]) : QVariant();
        rowLoaded.insert(column);
    }
    return row[column];
}

void QueryImpl::loadRow() const {
    if (hasRow)
        for (size_t i = 0; i < columns.size(); ++i)
            rowValue(i);
}

void Query::release() noexcept {
    // The engine's statements are finalized here, before the connection
    // closes: a SQLite connection with a live statement does not close.
    d->loadRow(); // the row read stays readable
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
