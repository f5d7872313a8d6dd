// Employee record lines taken apart, and the done names of imported files.
#include "service/cycle/DoneName.h"
#include "service/import/EmployeeRecord.h"

#include <QTest>

using namespace rostavel;

// Checks how an employee record line is split and how an imported file's done name is built, each
// against a table of literal inputs and results. A slot ending in _data fills the table, and Qt
// Test then runs the slot of the same base name once per row. Columns are fetched by name and
// type, so a changed column must be changed in both slots. No state passes from one row to the
// next.
class TestRecords : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void fieldsGiven_data();
    void fieldsGiven();
    void doneNames_data();
    void doneNames();
};

void TestRecords::parse_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArrayList>("fields"); // emp, badge, dept, pin, first, last, c1, c2
    QTest::addColumn<bool>("active");
    using L = QByteArrayList;
    // Eight commas separate the eight texts from the flag, and only a flag of exactly "1" means
    // active.
    QTest::newRow("full line") << QByteArray("7,B7,D1,1234,Ann,Lee,x,y,1")
                               << L{"7", "B7", "D1", "1234", "Ann", "Lee", "x", "y"} << true;
    QTest::newRow("pin N kept as text")
        << QByteArray("7,,,N,,,,,1") << L{"7", "", "", "N", "", "", "", ""} << true;
    // The texts are trimmed but the flag is not, so "1 " is not "1" and the record is inactive.
    QTest::newRow("rest 1 with blank behind")
        << QByteArray("7,,,,,,,,1 ") << L{"7", "", "", "", "", "", "", ""} << false;
    QTest::newRow("rest 1 with blank before")
        << QByteArray("7,,,,,,,, 1") << L{"7", "", "", "", "", "", "", ""} << false;
    // Splitting stops at the eighth comma, which leaves "1,more" as the flag.
    QTest::newRow("ninth comma") << QByteArray("7,,,,,,,,1,more")
                                 << L{"7", "", "", "", "", "", "", ""} << false;
    QTest::newRow("rest 0") << QByteArray("7,,,,,,,,0") << L{"7", "", "", "", "", "", "", ""}
                            << false;
    QTest::newRow("empty rest") << QByteArray("7,,,,,,,,") << L{"7", "", "", "", "", "", "", ""}
                                << false;
    // With fewer than eight commas the text after the last one is still the flag: "12" and "B9"
    // fill emp and badge, and "1" is not taken as a department.
    QTest::newRow("two commas") << QByteArray("12,B9,1") << L{"12", "B9", "", "", "", "", "", ""}
                                << true;
    QTest::newRow("two commas, other rest")
        << QByteArray("12,B9,1 ") << L{"12", "B9", "", "", "", "", "", ""} << false;
    QTest::newRow("no comma: the line is the flag")
        << QByteArray("1") << L{"", "", "", "", "", "", "", ""} << true;
    QTest::newRow("no comma, text")
        << QByteArray("12") << L{"", "", "", "", "", "", "", ""} << false;
    QTest::newRow("blanks only") << QByteArray("   ") << L{"", "", "", "", "", "", "", ""} << false;
    QTest::newRow("blanks and tabs trimmed")
        << QByteArray(" 7 ,\tB7\t,  D 1  , 12 ,  Ann Marie ,Lee\t\t,x , y,1")
        << L{"7", "B7", "D 1", "12", "Ann Marie", "Lee", "x", "y"} << true;
    // Bytes below the blank go from both ends, while 0x7f stays and shields nothing behind it:
    // "7\x7f\x02" loses only the \x02. The literals are split because a hex escape would otherwise
    // swallow the following 7 or B.
    QTest::newRow("control characters trimmed")
        << QByteArray("\x01\x1f"
                      "7\x7f\x02,\x0b\x0c"
                      "B\x1f,D\r,P,F,L,C,C2,1")
        << L{"7\x7f", "B", "D", "P", "F", "L", "C", "C2"} << true;
    // Bytes from 0x80 up must not count as control characters, as they could if compared as signed
    // char.
    QTest::newRow("8-bit characters kept at the ends")
        << QByteArray("\xa0"
                      "7\xff,\xe9t\xe9,D,P,Ren\xe9,M\xfcller,\x80,\x9f,1")
        << L{"\xa0"
             "7\xff",
             "\xe9t\xe9",
             "D",
             "P",
             "Ren\xe9",
             "M\xfcller",
             "\x80",
             "\x9f"}
        << true;
    // The length 14 is given because QByteArray would otherwise end the literal at its first NUL.
    QTest::newRow("NUL inside a field is a control character at the ends")
        << QByteArray("7\0,B\0B,,,,,,,1", 14)
        << L{"7", QByteArray("B\0B", 3), "", "", "", "", "", ""} << true;
    const QByteArray longValue(5000, 'x');
    QTest::newRow("long values whole") << QByteArray(longValue + "," + longValue + ",,,,,,,1")
                                       << L{longValue, longValue, "", "", "", "", "", ""} << true;
}

void TestRecords::parse() {
    QFETCH(QByteArray, line);
    QFETCH(QByteArrayList, fields);
    QFETCH(bool, active);
    const EmployeeRecord r = parseEmployeeRecord(line);
    // The order here must match the lists in parse_data, since the comparison goes by position.
    const QByteArrayList got{r.emp,       r.badge,    r.dept,    r.pin,
                             r.firstName, r.lastName, r.cField1, r.cField2};
    QCOMPARE(got, fields);
    QCOMPARE(r.active, active);
}

// How many of the nine fields a line gives: its commas and one, however
// many more commas the active flag's text holds.
void TestRecords::fieldsGiven_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("fields");
    QTest::newRow("all nine") << QByteArray("7,B,D,P,F,L,c,d,1") << 9;
    QTest::newRow("a ninth comma") << QByteArray("7,B,D,P,F,L,c,d,1,x,y") << 9;
    QTest::newRow("empty flag") << QByteArray("7,,,,,,,,") << 9;
    // Seven commas give eight fields; the last, "1", is the flag, so c2 is the one left out.
    QTest::newRow("one short") << QByteArray("7,B,D,P,F,L,c,1") << 8;
    QTest::newRow("three") << QByteArray("1001,B1,2") << 3;
    QTest::newRow("two") << QByteArray("7,1") << 2;
    QTest::newRow("no comma") << QByteArray("7") << 1;
}

void TestRecords::fieldsGiven() {
    QFETCH(QByteArray, line);
    QFETCH(int, fields);
    QCOMPARE(parseEmployeeRecord(line).fields, fields);
}

void TestRecords::doneNames_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("attempt");
    QTest::addColumn<QByteArray>("expected");
    // Attempt 0 ignores the file's name and uses the time taken: 5 March 2011, 09:07:02 gives 03
    // 05 11 09 07 02.
    QTest::newRow("time stamp: month first, minute fifth")
        << QByteArray("staff.csv") << 0 << QByteArray("030511090702.old");
    QTest::newRow("counter 1") << QByteArray("staff.csv") << 1 << QByteArray("staff.old1");
    QTest::newRow("counter 2") << QByteArray("staff.csv") << 2 << QByteArray("staff.old2");
    QTest::newRow("counter 10") << QByteArray("staff.csv") << 10 << QByteArray("staff.old10");
    // From attempt 1 on, only what follows the last dot is replaced, so "a.b" survives; without a
    // dot the ending is appended.
    QTest::newRow("last dot") << QByteArray("a.b.TXT") << 1 << QByteArray("a.b.old1");
    QTest::newRow("no dot") << QByteArray("staff") << 3 << QByteArray("staff.old3");
}

void TestRecords::doneNames() {
    QFETCH(QByteArray, name);
    QFETCH(int, attempt);
    QFETCH(QByteArray, expected);
    const QDateTime takenAt(QDate(2011, 3, 5), QTime(9, 7, 2));
    QCOMPARE(doneName(name, takenAt, attempt), expected);
    // Afternoon hours run to 23, years to their last two digits.
    QCOMPARE(doneName(name, QDateTime(QDate(1999, 12, 31), QTime(23, 59, 58)), 0),
             QByteArray("123199235958.old"));
}

QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
