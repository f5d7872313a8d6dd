// Statements run only on an engine's own handle. A Qt SQL driver that gives
// neither the SQLite handle nor an ODBC connection handle gets a clear
// database error naming it, not a crash and not a statement run some other
// way; so does a connection that is not open.
#include "platform/db/Connection.h"
#include "platform/db/EngineHandles.h"
#include "platform/db/Secrets.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QTest>

using namespace rostavel;

namespace {

// A driver that opens and hands out no handle at all (QSqlDriver::handle's
// default), as a driver of another engine would look to the access layer.
class NoHandleDriver : public QSqlDriver {
public:
    bool hasFeature(DriverFeature) const override { return false; }
    bool open(const QString&, const QString&, const QString&, const QString&, int,
              const QString&) override {
        setOpen(true);
        setOpenError(false);
        return true;
    }
    void close() override { setOpen(false); }
    QSqlResult* createResult() const override { return nullptr; }
};

} // namespace

class TestEngineHandles : public QObject {
    Q_OBJECT

private slots:
    void driverWithoutHandleIsRefusedByName() {
        QSqlDatabase::registerSqlDriver(QStringLiteral("QNOHANDLE"),
                                        new QSqlDriverCreator<NoHandleDriver>);
        {
            QSqlDatabase qt =
                QSqlDatabase::addDatabase(QStringLiteral("QNOHANDLE"), QStringLiteral("no-handle"));
            QVERIFY(qt.open());
            QVERIFY(!qt.driver()->handle().isValid());
            db::Secrets secrets;
            try {
                db::prepareEngineStatement(qt, secrets, QStringLiteral("SELECT 1"), false);
                QFAIL("a statement was prepared on a driver without an engine handle");
            } catch (const db::DbError& e) {
                QCOMPARE(e.message(), QStringLiteral("The database driver QNOHANDLE gives the "
                                                     "service no statement handle (neither a "
                                                     "SQLite nor an ODBC connection handle): no "
                                                     "statement can run on it."));
                QVERIFY(!e.connectionLost()); // opening again gives the same driver
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("no-handle"));
    }

    void closedConnectionPreparesNothing() {
        db::Connection connection;
        try {
            db::prepareStatement(connection, QStringLiteral("SELECT 1"));
            QFAIL("a statement was prepared on a closed connection");
        } catch (const db::DbError& e) {
            QCOMPARE(e.message(), QStringLiteral("The connection is not open."));
            QVERIFY(e.connectionLost());
        }
    }
};

QTEST_GUILESS_MAIN(TestEngineHandles)
#include "tst_enginehandles.moc"
