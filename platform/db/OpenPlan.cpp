#include "platform/db/OpenPlan.h"

#include "platform/db/DbError.h"

#include <QDir>
#include <QUrl>

namespace rostavel::db {
namespace {

const QString kReserved = QStringLiteral("[]{}(),;?*=!@");

bool isPostgresDriver(const QString& driver) {
    return driver.contains(QLatin1String("postgres"), Qt::CaseInsensitive) ||
           driver.contains(QLatin1String("psqlodbc"), Qt::CaseInsensitive);
}

bool isFreeTds(const QString& driver) {
    return driver.contains(QLatin1String("freetds"), Qt::CaseInsensitive) ||
           driver.contains(QLatin1String("tdsodbc"), Qt::CaseInsensitive);
}

void add(QString& odbc, const char* key, QStringView value) {
    if (!odbc.isEmpty())
        odbc += QLatin1Char(';');
    odbc += QLatin1String(key) + QLatin1Char('=') + odbcValue(value);
}

// Qt's ODBC driver looks into the database name before it hands it on: one
// holding ".dsn" is taken as a file DSN, and one holding "DRIVER=" or
// "SERVER=" is used as a whole instead of as a data source name. A value that
// would trip either would change what the string means, so it is refused.
void checkQtReading(const QString& databaseName, bool isDataSourceForm) {
    bool trips = databaseName.contains(QLatin1String(".dsn"), Qt::CaseInsensitive);
    if (isDataSourceForm)
        trips = trips || databaseName.contains(QLatin1String("driver="), Qt::CaseInsensitive) ||
                databaseName.contains(QLatin1String("server="), Qt::CaseInsensitive);
    if (trips)
        throw DbError(
            QStringLiteral("A value of the connection string (Data Source, Initial Catalog, "
                           "Application Name or Workstation ID) holds text that the ODBC "
                           "layer would misread."));
}

QString odbcOptions() {
    return QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1;SQL_ATTR_CONNECTION_TIMEOUT=%2")
        .arg(kLoginTimeoutSeconds)
        .arg(kCommandTimeoutSeconds);
}

OpenPlan planSqlite(const QString& path) {
    OpenPlan plan;
    plan.backend = Backend::SQLite;
    plan.qtDriver = QStringLiteral("QSQLITE");
    plan.sqliteFile = QDir::cleanPath(path);
    // mode=rw: a missing file fails to open instead of becoming a new, empty database.
    plan.databaseName = QStringLiteral("file:") +
                        QString::fromLatin1(QUrl::toPercentEncoding(plan.sqliteFile, "/")) +
                        QStringLiteral("?mode=rw");
    plan.connectOptions =
        QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1").arg(kSqliteBusyTimeoutMs);
    return plan;
}

} // namespace

namespace {
// A function's own static, so that it exists whenever it is first asked.
QString& chosenSqlServerDriver() {
    static QString name;
    return name;
}
} // namespace

QString sqlServerDriverName() {
    const QString& configured = chosenSqlServerDriver();
    return configured.isEmpty() ? QStringLiteral("FreeTDS") : configured;
}

void useSqlServerDriverName(const QString& name) {
    chosenSqlServerDriver() = name;
}

QString bracedOdbcValue(QStringView value) {
    QString braced = value.toString();
    braced.replace(QLatin1Char('}'), QLatin1String("}}"));
    return QLatin1Char('{') + braced + QLatin1Char('}');
}

QString odbcValue(QStringView value) {
    bool plain = value.isEmpty() || (!value.front().isSpace() && !value.back().isSpace());
    for (QChar c : value)
        plain = plain && !kReserved.contains(c);
    return plain ? value.toString() : bracedOdbcValue(value);
}

QString openFailureMessage(const OpenPlan& plan, const QString& driverText) {
    if (plan.backend != Backend::SqlServerHost)
        return driverText;
    return QStringLiteral("\"%1\" is neither an ODBC data source (odbc.ini defines none of that "
                          "name) nor a database host reachable through the ODBC driver \"%2\": %3")
        .arg(plan.dataSource, plan.hostDriver, driverText);
}

OpenPlan planOpen(const ConnectionString& attributes, const DataSourceLookup& lookup,
                  const QString& sqlServerDriver) {
    const QString source = attributes.value(u"Data Source");
    if (QDir::isAbsolutePath(source) && source.startsWith(QLatin1Char('/')))
        return planSqlite(source);

    const QString catalog = attributes.value(u"Initial Catalog");
    const bool integrated =
        attributes.value(u"Integrated Security").compare(u"SSPI", Qt::CaseInsensitive) == 0;
    const QString app = attributes.value(u"Application Name");
    const QString workstation = attributes.value(u"Workstation ID");

    OpenPlan plan;
    plan.qtDriver = QStringLiteral("QODBC");
    plan.dataSource = source;
    plan.connectOptions = odbcOptions();
    if (!integrated) {
        // Qt appends ";UID=" and ";PWD=" with these as they stand, hence the quoting here.
        plan.userName = odbcValue(attributes.value(u"User ID"));
        plan.password = bracedOdbcValue(attributes.value(u"Password"));
    }

    QString odbc;
    const std::optional<QString> dataSourceDriver =
        source.isEmpty() ? std::nullopt : lookup(source);
    if (dataSourceDriver) {
        plan.backend = Backend::OdbcDsn;
        plan.postgres = isPostgresDriver(*dataSourceDriver);
        // Qt puts "DSN=" in front; the name itself is one that the driver manager listed.
        odbc = source;
        if (!catalog.isEmpty())
            add(odbc, "DATABASE", catalog);
        if (!plan.postgres) {
            add(odbc, "APP", app);
            add(odbc, "WSID", workstation);
            if (integrated)
                add(odbc, "Trusted_Connection", u"Yes");
        }
        checkQtReading(odbc, true);
        plan.databaseName = odbc;
        return plan;
    }

    plan.backend = Backend::SqlServerHost;
    plan.hostDriver = sqlServerDriver;
    plan.postgres = isPostgresDriver(sqlServerDriver);
    odbc = QStringLiteral("DRIVER={") +
           QString(sqlServerDriver).replace(QLatin1Char('}'), QLatin1String("}}")) + u'}';
    if (plan.postgres) {
        // "host,port" and "host\instance" in the PostgreSQL driver's own keywords.
        QString host = source;
        QString port;
        if (const qsizetype comma = host.indexOf(u','); comma >= 0) {
            port = host.mid(comma + 1).trimmed();
            host.truncate(comma);
        }
        if (const qsizetype backslash = host.indexOf(u'\\'); backslash >= 0)
            host.truncate(backslash); // PostgreSQL has no named instances
        add(odbc, "Servername", host.trimmed());
        if (!port.isEmpty())
            add(odbc, "Port", port);
        if (!catalog.isEmpty())
            add(odbc, "Database", catalog);
    } else {
        add(odbc, "SERVER", source);
        if (!catalog.isEmpty())
            add(odbc, "DATABASE", catalog);
        add(odbc, "APP", app);
        add(odbc, "WSID", workstation);
        if (integrated)
            add(odbc, "Trusted_Connection", u"Yes");
        // FreeTDS's version auto-detection waits on a silent server far beyond the
        // login time-out (measured: over 25 s with a 3 s time-out); with a fixed
        // version it keeps it. 7.4 is what current servers speak; older ones answer
        // with their own version and the login goes on with that.
        if (isFreeTds(sqlServerDriver))
            add(odbc, "TDS_Version", u"7.4");
    }
    checkQtReading(odbc, false);
    plan.databaseName = odbc;
    return plan;
}

} // namespace rostavel::db
