// Reading and writing OLE DB-style connection strings, and the rewriting of
// ":name" markers.
#include "platform/db/ConnectionString.h"
#include "platform/db/DbError.h"
#include "platform/db/MarkerText.h"

#include <QTest>

using namespace rostavel::db;

// Checks the plain-text side of the access layer without a database: parsing connection strings,
// writing one attribute, and turning named markers into question marks. Qt Test runs each slot
// ending in _data first to fill a table, then runs the slot of the same name once per row, with
// QFETCH taking the columns by the names given to addColumn. The round-trip test ties writer to
// parser by parsing what buildAttribute wrote. Rows share no state, so they may be added or moved
// freely.
class TestConnectionString : public QObject {
    Q_OBJECT
private slots:
    void parsesAttributes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << "Provider=SQLOLEDB.1;Data Source=srv"
                               << "data source"
                               << "srv";
        QTest::newRow("empty value") << "Initial Catalog=;Data Source=x"
                                     << "Initial Catalog"
                                     << "";
        QTest::newRow("blanks dropped") << " User ID =  sa  ;x=1"
                                        << "user id"
                                        << "sa";
        // Between double quotes a semicolon is text and a doubled quote stands for one, so the
        // value ends at the quote before ";x=1".
        QTest::newRow("double quotes") << "Password=\"a;b\"\"c\";x=1"
                                       << "Password"
                                       << "a;b\"c";
        QTest::newRow("single quotes") << "Password='it''s;x';x=1"
                                       << "Password"
                                       << "it's;x";
        // A quote opens a quoted value only as its first character; further in, it is plain text
        // and needs no partner.
        QTest::newRow("quote inside plain") << "User ID=O'Brien"
                                            << "User ID"
                                            << "O'Brien";
        QTest::newRow("last one holds") << "Data Source=a;data source=b"
                                        << "Data Source"
                                        << "b";
        // A doubled "=" in a name stands for one, so "a==b=c" splits at the last "=": name "a=b",
        // value "c".
        QTest::newRow("doubled = in name") << "a==b=c"
                                           << "a=b"
                                           << "c";
        // Empty pieces between or after semicolons are skipped, whereas "=abc" among the malformed
        // rows is refused for its missing name.
        QTest::newRow("trailing ;") << "a=1;;b=2;"
                                    << "b"
                                    << "2";
        QTest::newRow("absent") << "a=1"
                                << "b"
                                << "";
    }
    void parsesAttributes() {
        QFETCH(QString, text);
        QFETCH(QString, name);
        QFETCH(QString, value);
        QCOMPARE(ConnectionString::parse(text).value(name), value);
    }

    void refusesMalformed_data() {
        QTest::addColumn<QString>("text");
        // The piece without "=" could be the rest of a password holding an unquoted semicolon, so
        // the error must not repeat it.
        QTest::newRow("no =") << "Provider=x;secretpassword";
        QTest::newRow("unterminated") << "Password=\"abc;x=1";
        QTest::newRow("after quote") << "Password=\"abc\"def;x=1";
        QTest::newRow("no name") << "=abc";
    }
    void refusesMalformed() {
        QFETCH(QString, text);
        try {
            ConnectionString::parse(text);
            // QFAIL records the failure and returns from the slot; it throws nothing, so the catch
            // below does not swallow it.
            QFAIL("parsed a malformed string");
        } catch (const DbError& e) {
            QVERIFY(!e.message().contains(QLatin1String("secretpassword")));
            QVERIFY(!e.message().contains(QLatin1String("abc")));
        }
    }

    void valuesRoundTrip_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("quoted");
        QTest::newRow("plain") << "Tavrella" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("inner blank") << "a b" << false;
        QTest::newRow("semicolon") << "pw;Data Source=evil" << true;
        QTest::newRow("double quote") << "a\"b" << true;
        QTest::newRow("single quote") << "'x" << true;
        QTest::newRow("only quotes") << "\"\"''" << true;
        QTest::newRow("leading blank") << " pw" << true;
        QTest::newRow("trailing tab") << "pw\t" << true;
        // An "=" inside a value needs no quotes, because the name has already ended at the first
        // single "=".
        QTest::newRow("equals") << "a=b" << false;
        // Unquoted, this would give "Password==b", where the doubled "=" reads as part of the
        // name.
        QTest::newRow("leading equals") << "=b" << true;
        // Ends in a no-break space, which QString::trimmed() would remove. The row expects it
        // unquoted and kept, so the parser must not drop it as a blank.
        QTest::newRow("8-bit") << QString::fromLatin1("M\xfcller\xa0") << false;
    }
    void valuesRoundTrip() {
        QFETCH(QString, value);
        QFETCH(bool, quoted);
        const QString attribute = buildAttribute(u"Password", value);
        QCOMPARE(attribute.startsWith(QLatin1String("Password=\"")), quoted);
        // Placed between two other attributes, so a value that runs past its end changes B or the
        // count of three.
        const ConnectionString parsed =
            ConnectionString::parse(QStringLiteral("A=1;") + attribute + QStringLiteral(";B=2"));
        QCOMPARE(parsed.value(u"Password"), value);
        QCOMPARE(parsed.value(u"B"), QStringLiteral("2")); // nothing added, nothing changed
        QCOMPARE(parsed.attributes().size(), size_t(3));
    }

    void rewritesMarkers_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("in order") << "Insert into Dept\n(MyNo)\nValues\n(:dept, :Other_1)"
                                  << "Insert into Dept\n(MyNo)\nValues\n(?, ?)"
                                  << QStringList{"dept", "Other_1"};
        // Colons inside single quotes, double quotes and square brackets are left alone; only the
        // one after "x = " is a marker.
        QTest::newRow("literal") << "select ':no', \"a:b\", [c:d] from t where x = :x"
                                 << "select ':no', \"a:b\", [c:d] from t where x = ?"
                                 << QStringList{"x"};
        // The doubled quote keeps the literal open, so ":s" is still inside it.
        QTest::newRow("doubled quote") << "select 'it'':s' where y=:y"
                                       << "select 'it'':s' where y=?" << QStringList{"y"};
        QTest::newRow("cast and comments")
            << "select a::text -- :c\n/* :d */ , :e"
            << "select a::text -- :c\n/* :d */ , ?" << QStringList{"e"};
        QTest::newRow("time literal colon")
            << "select 1 where t = '10:30' and u = :u"
            << "select 1 where t = '10:30' and u = ?" << QStringList{"u"};
        QTest::newRow("none") << "Update Emp Set Active = 0"
                              << "Update Emp Set Active = 0" << QStringList{};
    }
    void rewritesMarkers() {
        QFETCH(QString, text);
        QFETCH(QString, sql);
        QFETCH(QStringList, names);
        const MarkerText m = rewriteMarkers(text);
        QCOMPARE(m.sql, sql);
        QCOMPARE(m.names, names);
    }
};

QTEST_GUILESS_MAIN(TestConnectionString)
#include "tst_connectionstring.moc"
