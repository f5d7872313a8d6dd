// ResetCon against a real server that is stopped and started again: with the
// server down the connection stays closed and the poll timer is on again;
// once it is back, the next statement reconnects by itself.
#include "service/TRostavel.h"
#include "tests/db/DbFixture.h"
#include "tests/support/TestEnvironment.h"

#include <QTest>

using namespace rostavel;

class TestRostavelReset : public QObject {
    Q_OBJECT
    test::DbFixture fixture;

private slots:
    void initTestCase() {
        ROSTAVEL_REQUIRE_POSTGRES();
        QString why;
        QVERIFY2(fixture.setUp(&why), qPrintable(why));
    }

    void resetWhileTheServerIsDownThenUp() {
        const test::PostgresServer pg = test::postgres();
        TRostavelHost host;
        host.endProcess = [](int code) { QFAIL(qPrintable(QString::number(code))); };
        TRostavel module(host);
        module.dbData.setConnectionString(fixture.connectionString(test::Engine::PostgreSQL));
        module.dbData.open();
        module.findemp.setParam(u"emp", QStringLiteral("E1"));
        module.findemp.Open();
        QVERIFY(module.findemp.Eof());

        QCOMPARE(test::pgCtl(QStringLiteral("stop")), 0);
        bool restarted = false;
        auto restart = qScopeGuard([&] {
            if (!restarted)
                test::pgCtl(QStringLiteral("start"));
        });
        module.Timer1.stop(); // as the poll tick does on entry
        module.ResetCon();    // never throws
        QVERIFY(!module.dbData.connected());
        QVERIFY(module.Timer1.isActive());
        QVERIFY_THROWS_EXCEPTION(db::DbError, module.findemp.Open()); // tries again, fails

        QCOMPARE(test::pgCtl(QStringLiteral("start")), 0);
        restarted = true;
        module.findemp.Open(); // reconnects by itself
        QVERIFY(module.dbData.connected());
        QVERIFY(module.findemp.Eof());

        // And a reset with the server up leaves the connection open.
        module.Timer1.stop();
        module.ResetCon();
        QVERIFY(module.dbData.connected());
        QVERIFY(module.Timer1.isActive());
    }
};

QTEST_GUILESS_MAIN(TestRostavelReset)
#include "tst_rostavelreset.moc"
