// The access layer's behaviour, the same suite over every backend: SQLite
// files, PostgreSQL DSN-less and PostgreSQL through a data source.
#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "service/import/Statements.h"
#include "tests/db/DbFixture.h"
#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QFile>
#include <QTest>

using namespace rostavel;
using db::DbError;
using db::ParamDecl;

// Picks the data row's backend, skipping (or failing in CI) a server that is absent.
#define USE_BACKEND()                                                                              \
    QFETCH(test::Backend, backend);                                                                \
    ROSTAVEL_REQUIRE_ENGINE(backend.engine);                                                       \
    useBackend(backend)

// Runs the real connection and query classes against live databases, once for each backend row a
// test's _data slot supplies. The fixture is set up once in initTestCase; after that each test
// starts with USE_BACKEND, which takes the row's backend, requires its engine and empties Emp and
// Dept. Tests write through the connection under test and read back with check(), which goes
// through the fixture's own connection, so a result counts only once it has reached the database.
class TestDbBehaviour : public QObject {
    Q_OBJECT
    test::DbFixture fixture;
    // The backend of the running row. QFETCH in USE_BACKEND declares a local of the same name that
    // hides this member, so useBackend() copies it here for check() to see.
    test::Backend backend;

    // Clearing at the start and not at the end means that rows left by a test that failed halfway
    // do not reach the next one.
    void useBackend(const test::Backend& chosen) {
        backend = chosen;
        fixture.clear(backend.engine);
    }
    QVariant check(const QString& sql) { return fixture.scalar(backend.engine, sql); }

private slots:
    void initTestCase() {
        QString why;
        // When initTestCase fails, Qt Test runs none of the test slots, so they can rely on the
        // databases being there.
        QVERIFY2(fixture.setUp(&why), qPrintable(why));
    }

    void markersBindInOrderByNameInAnyCase_data() { test::addBackends(); }
    void markersBindInOrderByNameInAnyCase() {
        USE_BACKEND();
        db::Connection connection;
        connection.setConnectionString(fixture.connectionString(backend));
        db::Query insert(connection, statements::kInsertEmpText, statements::kInsertEmpParams);
        // Set in reverse order, in other letter cases than declared.
        insert.setParam(u"ACTIVE", true);
        insert.setParam(u"cfield2", QStringLiteral("c2"));
        insert.setParam(u"CFIELD1", QStringLiteral("c1"));
        insert.setParam(u"lastname", QStringLiteral("Last"));
        insert.setParam(u"firstNAME", QString::fromLatin1("J\xfcrgen"));
        insert.setParam(u"pin", QString()); // a null text is sent as ''
        insert.setParam(u"dept", QStringLiteral("D1"));
        insert.setParam(u"BADGE", QStringLiteral("B1"));
        insert.setParam(u"Emp", QStringLiteral("E1"));
        insert.ExecSQL();

        // Joining the columns into one text shows two swapped values in a single comparison. In
        // SQL "||" gives null as soon as one part is null, so the match also proves that none of
        // these columns is null. Active must read as 1 on both engines.
        const QString row =
            check(QStringLiteral("SELECT MyNo || '|' || Badge || '|' || Dept || '|' || FirstName "
                                 "|| '|' || LastName "
                                 "|| '|' || CField1 || '|' || CField2 || '|' || Active FROM Emp"))
                .toString();
        QCOMPARE(row, QString::fromLatin1("E1|B1|D1|J\xfcrgen|Last|c1|c2|1"));
        // Pin = '' is not true for a null column, so a count of 1 proves that an empty text was
        // stored.
        QCOMPARE(check(QStringLiteral("SELECT COUNT(*) FROM Emp WHERE Pin = ''")).toInt(), 1);

        // ":dept" in the text, declared "Dept", set as "dept".
        db::Query insDept(connection, statements::kInsDeptText, statements::kInsDeptParams);
        insDept.setParam(u"dept", QStringLiteral("D1"));
        insDept.ExecSQL();
        QCOMPARE(check(QStringLiteral("SELECT MyNo FROM Dept")).toString(), QStringLiteral("D1"));

        // An unknown name is refused when it is set, before any statement is sent.
        QVERIFY_THROWS_EXCEPTION(DbError, insDept.setParam(u"nosuch", 1));
    }

    void declaredSizeWidensToTheValue_data() { test::addBackends(); }
    void declaredSizeWidensToTheValue() {
        USE_BACKEND();
        db::Connection connection;
        connection.setConnectionString(fixture.connectionString(backend));
        // The declared sizes 2 and 4 are smaller than the values set below: "LONGNO" has 6
        // characters and the text for c has 48. A size used as a limit would cut both, and the
        // lookup by MyNo would then find nothing.
        db::Query insert(connection,
                         {QStringLiteral("Insert into Emp (MyNo, CField1, FirstName, Active)"),
                          QStringLiteral("Values (:emp, :c, :f, 1)")},
                         {{QStringLiteral("emp"), ParamDecl::Type::Text, 2, false},
                          {QStringLiteral("c"), ParamDecl::Type::Text, 4, true},
                          {QStringLiteral("f"), ParamDecl::Type::Text, 20, true}});
        // 45 letters and then "end", 48 in all; the different tail makes a cut at the end visible.
        const QString long45 = QString(45, QLatin1Char('x')) + QStringLiteral("end");
        insert.setParam(u"emp", QStringLiteral("LONGNO"));
        insert.setParam(u"c", long45);
        insert.setParam(u"f", QStringLiteral("short"));
        insert.ExecSQL();
        QCOMPARE(check(QStringLiteral("SELECT CField1 FROM Emp WHERE MyNo = 'LONGNO'")).toString(),
                 long45);

        // Longer than the column: sent whole, and the database decides (the
        // reference schema makes SQLite refuse it too).
        insert.setParam(u"emp", QStringLiteral("TOOLONG"));
        insert.setParam(u"f", QString(25, QLatin1Char('y')));
        QVERIFY_THROWS_EXCEPTION(DbError, insert.ExecSQL());
        // A count of 0 shows that the refused row was not stored in a shortened form either.
        QCOMPARE(check(QStringLiteral("SELECT count(*) FROM Emp WHERE MyNo = 'TOOLONG'")).toInt(),
                 0);
    }

    void editsExactlyTheFirstRow_data() { test::addBackends(); }
    void editsExactlyTheFirstRow() {
        USE_BACKEND();
        db::Connection connection;
        connection.setConnectionString(fixture.connectionString(backend));
        // The declaration list is empty, yet :emp and :badge can still be set: a marker in the
        // text is enough.
        db::Query add(connection,
                      {QStringLiteral("Insert into Emp (MyNo, Badge, Pin, Active) "
                                      "Values (:emp, :badge, '1234', 1)")},
                      {});
        // Two rows share the number E1, so an update that went by MyNo alone would change both. E2
        // is there to show that other rows stay as they are.
        for (const auto& [no, badge] : {std::pair{"E1", "B1"}, {"E1", "B2"}, {"E2", "B3"}}) {
            add.setParam(u"emp", QString::fromLatin1(no));
            add.setParam(u"badge", QString::fromLatin1(badge));
            add.ExecSQL();
        }

        db::Query find(connection, statements::kFindEmpText, statements::kFindEmpParams);
        find.setParam(u"EMP", QStringLiteral("E1"));
        find.Open();
        QVERIFY(!find.Eof());
        // Either E1 row may come first, so the test accepts both and remembers the badge to
        // recognise the edited row later.
        const QString firstBadge = find.field(u"Badge").toString();
        QVERIFY(firstBadge == u"B1" || firstBadge == u"B2");
        // The order is Open, Edit, setField, Post, Close. Field names, like parameter names, match
        // in any letter case.
        find.Edit();
        find.setField(u"badge", QStringLiteral("NEW"));
        find.setField(u"FirstName", QString(30, QLatin1Char('f'))); // cut to the column's 20
        find.setField(u"Active", false);
        // The refused name must not spoil the edit under way: the Post below still writes the
        // three fields set before it.
        QVERIFY_THROWS_EXCEPTION(DbError, find.setField(u"NoSuchColumn", QStringLiteral("x")));
        find.Post();
        find.Close();

        // Exactly one row may carry the new badge; 2 would mean that the edit reached both E1
        // rows.
        QCOMPARE(check(QStringLiteral("SELECT COUNT(*) FROM Emp WHERE Badge = 'NEW'")).toInt(), 1);
        QCOMPARE(check(QStringLiteral("SELECT FirstName FROM Emp WHERE Badge = 'NEW'")).toString(),
                 QString(20, QLatin1Char('f')));
        QCOMPARE(check(QStringLiteral("SELECT Active FROM Emp WHERE Badge = 'NEW'")).toInt(), 0);
        QCOMPARE(check(QStringLiteral("SELECT Pin FROM Emp WHERE Badge = 'NEW'")).toString(),
                 QStringLiteral("1234")); // not written: untouched
        // Three rows were inserted as active and one was switched off, which leaves 2.
        QCOMPARE(check(QStringLiteral("SELECT COUNT(*) FROM Emp WHERE Active = 1")).toInt(), 2);
        // The old badge is gone, so the row that changed is the one that was read and not its
        // twin.
        QCOMPARE(
            check(QStringLiteral("SELECT COUNT(*) FROM Emp WHERE Badge = '%1'").arg(firstBadge))
                .toInt(),
            0);

        // The same query is opened again with another value. With no match it stands at the end at
        // once, and Edit() has no row to work on and throws.
        find.setParam(u"emp", QStringLiteral("NONE"));
        find.Open();
        QVERIFY(find.Eof());
        QVERIFY_THROWS_EXCEPTION(DbError, find.Edit());

        // The deactivate-all statement as the import runs it.
        db::Query emptyEmp(connection, statements::kEmptyEmpText, {});
        emptyEmp.ExecSQL();
        // All three rows count here, including the one the edit had already switched off.
        QCOMPARE(check(QStringLiteral("SELECT COUNT(*) FROM Emp WHERE Active = 0")).toInt(), 3);
    }

    void statementReopensAClosedConnection_data() { test::addBackends(); }
    void statementReopensAClosedConnection() {
        USE_BACKEND();
        db::Connection connection;
        connection.setConnectionString(fixture.connectionString(backend));
        db::Query insDept(connection, statements::kInsDeptText, statements::kInsDeptParams);
        insDept.setParam(u"dept", QStringLiteral("A"));
        insDept.ExecSQL(); // the first open is implicit too
        QVERIFY(connection.connected());
        // Kept to count opens: the number must rise by exactly one when the closed connection is
        // opened again.
        const quint64 generation = connection.generation();

        connection.close();
        QVERIFY(!connection.connected());
        // The Query object was first used on the connection that is now closed; it has to work on
        // the new one without being made again.
        insDept.setParam(u"dept", QStringLiteral("B"));
        insDept.ExecSQL();
        QVERIFY(connection.connected());
        QCOMPARE(connection.generation(), generation + 1);

        connection.cancel(); // nothing pending: harmless
        db::Query find(connection, statements::kFindDeptText, statements::kFindDeptParams);
        find.setParam(u"dept", QStringLiteral("B"));
        find.Open();
        QVERIFY(!find.Eof());
        // Both departments are visible to the checking connection, so the row inserted before
        // close() was not lost with the old connection.
        QCOMPARE(check(QStringLiteral("SELECT COUNT(*) FROM Dept")).toInt(), 2);
    }

    // A refused statement carries the driver's message and is a refusal, not
    // a lost connection; a value longer than any first guess is read whole,
    // in pieces where the driver hands it out so.
    void refusalsAreNotLostConnectionsAndLongValuesReadWhole_data() { test::addBackends(); }
    void refusalsAreNotLostConnectionsAndLongValuesReadWhole() {
        USE_BACKEND();
        const bool pg = backend.engine == test::Engine::PostgreSQL;
        db::Connection connection;
        connection.setConnectionString(fixture.connectionString(backend));
        db::Query insert(connection, statements::kInsertEmpText, statements::kInsertEmpParams);
        insert.setParam(u"emp", QStringLiteral("E1"));
        // 25 characters for a column of 20. Several other parameters are left unset, so the
        // message check below matters: it proves that the refusal is about the length.
        insert.setParam(u"FirstName", QString(25, QLatin1Char('y')));
        insert.setParam(u"Active", true);
        try {
            insert.ExecSQL();
            QFAIL("a value too long for its column was taken");
        } catch (const DbError& e) {
            QVERIFY(!e.connectionLost());
            // PostgreSQL enforces the column length itself. SQLite ignores declared text lengths,
            // so there the refusal comes from a CHECK constraint in the schema.
            QVERIFY2(e.message().contains(pg ? QLatin1String("too long")
                                             : QLatin1String("CHECK constraint failed")),
                     qPrintable(e.message()));
        }
        db::Query syntax(connection, {QStringLiteral("Selec nothing")}, {});
        try {
            syntax.Open();
            QFAIL("a malformed statement ran");
        } catch (const DbError& e) {
            QVERIFY(!e.message().isEmpty());
            QVERIFY(!e.connectionLost());
        }

        // Two characters but three bytes in UTF-8, so a reader that mixes up bytes and characters,
        // or splits a character between two pieces, gives a wrong text.
        const QString piece = QString::fromLatin1("x\xe9");
        // SQLite has no repeat(). The hex form of 40000 zero bytes is 80000 digits, or 40000 pairs
        // of "00", and each pair is replaced by the piece. Both engines thus return 40000 x 2 =
        // 80000 characters.
        db::Query longValue(
            connection,
            {pg ? QStringLiteral("Select repeat(:p, 40000) AS t")
                : QStringLiteral("Select replace(hex(zeroblob(40000)), '00', :p) AS t")},
            {});
        longValue.setParam(u"p", piece);
        longValue.Open();
        const QString read = longValue.field(u"t").toString();
        QCOMPARE(read.size(), 80000);
        QCOMPARE(read, piece.repeated(40000));
        longValue.Close();
    }

    // Generated passwords hold characters that a driver reads as escapes
    // when the value is not braced (the PostgreSQL driver: "+" a blank,
    // "%41" an "A"): a login with such a password still opens.
    void passwordWithDriverEscapesLogsIn_data() {
        // The rows are listed by hand because SQLite has no logins; only the two ways to reach
        // PostgreSQL apply.
        QTest::addColumn<test::Backend>("backend");
        for (const test::Backend b :
             {test::Backend(test::Engine::PostgreSQL),
              test::Backend(test::Engine::PostgreSQL, test::Backend::Reach::DataSource)})
            QTest::newRow(qPrintable(b.name())) << b;
    }
    void passwordWithDriverEscapesLogsIn() {
        USE_BACKEND();
        // Roles belong to the whole PostgreSQL server and not to one database, so the process id
        // keeps test programs running side by side from dropping each other's role.
        const QString role =
            QStringLiteral("rostavel_escapes_%1").arg(QCoreApplication::applicationPid());
        // Besides "+" and "%41" it holds a blank and a "}", which has to be doubled inside a
        // braced value or it would end the value early.
        const QString password = QStringLiteral("ab+c%41d}e f");
        fixture.scalar(backend.engine, QStringLiteral("DROP ROLE IF EXISTS %1").arg(role));
        // The two-argument arg() fills both places in one pass, so the "%41" in the password is
        // not taken for a place marker itself.
        fixture.scalar(backend.engine,
                       QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2'").arg(role, password));
        // The error is only kept here and checked after DROP ROLE. QVERIFY2 returns on failure, so
        // checking it earlier would leave the role on the server.
        QString failure;
        {
            // The inner block ends the connection's life before its role is dropped.
            db::Connection connection;
            connection.setConnectionString(fixture.connectionString(backend, &password, &role));
            try {
                connection.open();
            } catch (const DbError& e) {
                failure = e.message();
            }
        }
        fixture.scalar(backend.engine, QStringLiteral("DROP ROLE %1").arg(role));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void failedOpenCarriesTheDriverMessageWithoutThePassword_data() { test::addBackends(); }
    void failedOpenCarriesTheDriverMessageWithoutThePassword() {
        USE_BACKEND();
        // Holds a semicolon and a double quote, so it must be quoted in the connection string. The
        // two checks further down look for the parts on either side of the semicolon, which also
        // catches a message that shows only half of it.
        const QString wrong = QStringLiteral("Wr0ng;Pass\"word");
        db::Connection connection;
        // An SQLite file has no password to get wrong, so the open is made to fail by moving the
        // file away.
        if (backend.engine == test::Engine::SQLite) {
            QFile::rename(fixture.sqliteFile(), fixture.sqliteFile() + QStringLiteral(".away"));
        }
        connection.setConnectionString(fixture.connectionString(backend, &wrong));
        // Stays empty if the open succeeds against expectation, and the checks for the driver's
        // text then fail.
        QString message;
        try {
            connection.open();
        } catch (const DbError& e) {
            message = e.message();
        }
        if (backend.engine == test::Engine::SQLite) {
            // SQLite by default creates a missing file on open. This has to be checked before the
            // file is moved back, since afterwards the path exists in any case.
            QVERIFY2(!QFile::exists(fixture.sqliteFile()), "a missing file was created");
            QFile::rename(fixture.sqliteFile() + QStringLiteral(".away"), fixture.sqliteFile());
            QVERIFY2(message.contains(QLatin1String("unable to open")), qPrintable(message));
        } else {
            QVERIFY2(message.contains(QLatin1String("password authentication failed")),
                     qPrintable(message));
        }
        QVERIFY(!connection.connected());
        QVERIFY(!message.contains(QLatin1String("Wr0ng")));
        QVERIFY(!message.contains(QLatin1String("Pass")));

        // A statement on it fails the same way.
        db::Query find(connection, statements::kFindDeptText, statements::kFindDeptParams);
        // SQLite is left out because its file is back in place by now, so the statement would open
        // it and succeed.
        if (backend.engine != test::Engine::SQLite)
            QVERIFY_THROWS_EXCEPTION(DbError, find.Open());
    }
};

// Makes a QCoreApplication, which QSqlDatabase needs for its driver plugins, but no GUI, so the
// suite runs without a display.
QTEST_GUILESS_MAIN(TestDbBehaviour)
#include "tst_dbbehaviour.moc"
