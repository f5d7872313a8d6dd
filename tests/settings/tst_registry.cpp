// The key store: the registry-export parser and writer, and keys as real
// files below a temporary root.
#include "platform/registry/RegFile.h"
#include "platform/registry/Registry.h"
#include "tests/settings/Refusal.h"
#include "tests/support/KeyFile.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

using namespace rostavel::registry;
using rostavel::test::kUnreadable;
using rostavel::test::readFile;
using rostavel::test::writeFile;

namespace {

const QByteArray kHead = rostavel::test::keyFileText({}); // the lines before the values

// Text also covers a value that is not there, which reads as empty text. InvalidType is a value
// that parses but cannot be read as text; Malformed is a file that the parser refuses as a whole.
enum class Outcome { Text, InvalidType, Malformed };

// Two bytes for a UTF-16 unit, low byte first and with no byte order mark: U+20AC becomes AC 20.
// Callers add the mark or the two closing zero bytes themselves.
QByteArray utf16(const QString& s) {
    QByteArray out;
    for (QChar c : s) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}

// Writes bytes as the export format lists them, such as "25,fc,00". The cast to uchar matters
// where char is signed: a byte from 80 up would otherwise be a negative number. The padding turns
// "a" into "0a".
QByteArray hexList(const QByteArray& bytes) {
    QByteArrayList parts;
    for (char b : bytes)
        parts << QByteArray::number(uchar(b), 16).rightJustified(2, '0');
    return parts.join(',');
}

} // namespace

// Lets a data column carry an Outcome inside a QVariant. The macro has to stand outside any
// namespace and after the enum.
Q_DECLARE_METATYPE(Outcome)

class TestRegistry : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls the slot ending in _data first and then runs the slot without that ending once
    // for each row it added, so the columns fetched there must match those added here in name and
    // type.
    void readsValues_data();
    void readsValues();
    void writesStringValue_data();
    void writesStringValue();
    void writeThenReadGivesEveryByteBack();

    void createsMissingKeyEmptyWithMode0600();
    void matchesEveryStepWithoutCase();
    void writeReplacesFileAndKeepsOtherValues();
    void readOnlyKeyDoesNotOpen();
    void uncreatableKeyDoesNotOpen();
    void failedWriteReportsValueAndKeepsFile();
    void malformedKeyFileNamesFileAndLine();
    void invalidTypeMessage();
    void oversizeOrSpecialKeyFileIsNotRead_data();
    void oversizeOrSpecialKeyFileIsNotRead();
    void linkInPlaceOfKeyIsRefused_data();
    void linkInPlaceOfKeyIsRefused();
    void linkSwappedInAfterOpeningIsRefused();
    void keyIsGivenAwayOnItsDescriptors();
    void malformedKeyIsSetAside();

private:
    // The root folder is static state of TRegistry and outlives a test, so a test that opens keys
    // must call this first or it would work on the folder of the test before.
    void pointRootAt(const QString& dir) { TRegistry::useRootFolder(dir); }
};

// The rows come in three groups, one for each Outcome. For a malformed file the text column holds
// the line number in decimal instead of a value.
void TestRegistry::readsValues_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QByteArray>("text"); // the text, or the expected error line
    // Both letters outside ASCII have a place in code page 1252, and the euro sign has different
    // numbers there (80) and in Unicode (20AC), so a plain cut to the low byte would show up as a
    // wrong result.
    const QString expand = QStringLiteral("%TEMP%\\M\u00fcller \u20ac");

    QTest::newRow("plain") << kHead + "\"SERVER\"=\"db01\"\r\n"
                           << QByteArray("SERVER") << Outcome::Text << QByteArray("db01");
    QTest::newRow("name without case")
        << kHead + "\"SERVER\"=\"db01\"\r\n"
        << QByteArray("server") << Outcome::Text << QByteArray("db01");
    QTest::newRow("escapes") << kHead + "\"P\"=\"C:\\\\a\\\\\\\"b\\\"\"\r\n"
                             << QByteArray("P") << Outcome::Text << QByteArray("C:\\a\\\"b\"");
    // In a file without a UTF-16 mark, quoted text is taken byte for byte: FC and 80 come back
    // unchanged.
    QTest::newRow("8-bit bytes as stored")
        << kHead + "\"LOGIN\"=\"M\xfcller\x80\"\r\n"
        << QByteArray("LOGIN") << Outcome::Text << QByteArray("M\xfcller\x80");
    QTest::newRow("missing value") << kHead + "\"SERVER\"=\"db01\"\r\n"
                                   << QByteArray("LOGIN") << Outcome::Text << QByteArray();
    QTest::newRow("empty text") << kHead + "\"LOGIN\"=\"\"\r\n"
                                << QByteArray("LOGIN") << Outcome::Text << QByteArray();
    // The length 12 is given because the literal holds a zero byte, at which the constructor
    // without a length would stop. The text ends at that byte, but the line is still parsed to its
    // closing quote.
    QTest::newRow("cut at byte 0") << kHead + QByteArray("\"A\"=\"ab\0cd\"\n", 12)
                                   << QByteArray("A") << Outcome::Text << QByteArray("ab");
    QTest::newRow("expandable, not expanded, UTF-16 to code page")
        << kHead + "\"P\"=hex(2):" + hexList(utf16(expand) + QByteArray(2, 0)) + "\r\n"
        << QByteArray("P") << Outcome::Text << QByteArray("%TEMP%\\M\xfcller \x80");
    // The data is 78,00,00,00,79,00: x, a zero unit, y. Text from a hex list ends at the first
    // zero unit, as quoted text does at a zero byte.
    QTest::newRow("hex(1) cut at 0")
        << kHead + "\"P\"=hex(1):" +
               hexList(utf16(QStringLiteral("x")) + QByteArray(2, 0) + utf16(QStringLiteral("y"))) +
               "\r\n"
        << QByteArray("P") << Outcome::Text << QByteArray("x");
    // A backslash at the end of a line joins the next one, whose leading blanks are dropped. The
    // ten bytes are %, T, E, M and a zero unit. The value Q after them shows that the joining
    // stops where the backslashes do.
    QTest::newRow("continuation lines")
        << kHead + "\"P\"=hex(2):25,00,54,00,\\\r\n  45,00,\\\r\n  4d,00,00,00\r\n\"Q\"=\"q\"\r\n"
        << QByteArray("P") << Outcome::Text << QByteArray("%TEM");
    // The header decides how hex text is read: under REGEDIT4 the bytes 25,fc,00 are two
    // characters and an end, not UTF-16 units.
    QTest::newRow("REGEDIT4 hex(2) is 8-bit")
        << QByteArray("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Brennark\\Paths]\n"
                      "\"P\"=hex(2):25,fc,00\n")
        << QByteArray("P") << Outcome::Text << QByteArray("%\xfc");
    QTest::newRow("default value") << kHead + "@=\"d\"\r\n"
                                   << QByteArray("@") << Outcome::Text << QByteArray("d");
    // Comments are accepted even before the header, and blanks around the equals sign and before a
    // semicolon are ignored.
    QTest::newRow("comments and blanks")
        << QByteArray("; provisioned\n\nWindows Registry Editor Version 5.00\n; key\n"
                      "[HKEY_LOCAL_MACHINE\\Software\\Brennark\\Paths]\n\n  ; c\n\"A\" = \"1\"\n")
        << QByteArray("A") << Outcome::Text << QByteArray("1");
    // An empty file has to parse without error, because a newly created key is an empty file until
    // its first value is written.
    QTest::newRow("empty file") << QByteArray() << QByteArray("SERVER") << Outcome::Text
                                << QByteArray();
    // A binary value with no bytes reads as empty text, while the binary row with data further
    // down is a type error.
    QTest::newRow("no data of another type") << kHead + "\"W\"=hex:\r\n"
                                             << QByteArray("W") << Outcome::Text << QByteArray();
    {
        const QString whole = QStringLiteral(
            "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Brennark\\"
            "Paths]\r\n\"LOGIN\"=\"M\u00fcller\"\r\n");
        // With the mark FF FE the whole file is UTF-16, and quoted text is turned into the code
        // page: U+00FC comes back as the single byte FC.
        QTest::newRow("UTF-16 file as Windows saves it")
            << QByteArray("\xff\xfe", 2) + utf16(whole) << QByteArray("login") << Outcome::Text
            << QByteArray("M\xfcller");
    }
    // These lines are well formed, so the file parses and the refusal comes from reading the value
    // as text. Even type 0 is refused once it has data.
    for (const auto& [row, data] : {std::pair{"dword", "dword:00000001"},
                                    {"binary", "hex:01,02"},
                                    {"list of texts", "hex(7):41,00,00,00,00,00"},
                                    {"64-bit number", "hex(b):01,00,00,00,00,00,00,00"},
                                    {"typeless with data", "hex(0):31"}})
        QTest::newRow(row) << kHead + "\"WinAuth\"=" + data + "\r\n"
                           << QByteArray("WinAuth") << Outcome::InvalidType << QByteArray();

    // The name A is a filler here: the test returns before it looks a value up.
    auto malformed = [](const char* row, const QByteArray& file, int line) {
        QTest::newRow(row) << file << QByteArray("A") << Outcome::Malformed
                           << QByteArray::number(line);
    };
    malformed("no header", "[HKEY_LOCAL_MACHINE\\X]\n\"A\"=\"1\"\n", 1);
    malformed("value before key", "REGEDIT4\n\n\"A\"=\"1\"\n", 3);
    // Just a backslash and a quote may follow a backslash in the rows above; \t is refused and not
    // read as a tab, so a path with single backslashes is reported instead of changed.
    malformed("unknown escape", kHead + "\"A\"=\"C:\\temp\"\r\n", 4);
    malformed("missing closing quote", kHead + "\"A\"=\"abc\r\n", 4);
    malformed("text after the quote", kHead + "\"A\"=\"abc\" x\r\n", 4);
    malformed("bad hex", kHead + "\"A\"=hex:1,zz\r\n", 4);
    malformed("empty hex item", kHead + "\"A\"=hex:01,,02\r\n", 4);
    malformed("dword too long", kHead + "\"A\"=dword:123456789\r\n", 4);
    malformed("second key", kHead + "\"A\"=\"1\"\r\n[HKEY_LOCAL_MACHINE\\Other]\r\n", 5);
    // Names are compared without case, so "a" is a second "A". The error names the line of the
    // repeat, not that of the first value.
    malformed("twice, other case", kHead + "\"A\"=\"1\"\r\n\"a\"=\"2\"\r\n", 5);
    // The line reported is the one that ends in the backslash, as no line follows it.
    malformed("continues past end", kHead + "\"A\"=hex:01,\\\r\n", 4);
    malformed("key deletion", "REGEDIT4\n[-HKEY_LOCAL_MACHINE\\X]\n", 2);
    malformed("value deletion", kHead + "\"A\"=-\r\n", 4);
    malformed("stray line", kHead + "SERVER=db01\r\n", 4);
    malformed("unknown type", kHead + "\"A\"=qword:1\r\n", 4);
    malformed("key line unclosed", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\X\n", 2);
}

// Parses the row's bytes in memory, without a key file, and goes through the steps that can fail
// in order: parse, find the name, read the value as text.
void TestRegistry::readsValues() {
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, name);
    QFETCH(Outcome, outcome);
    QFETCH(QByteArray, text);
    const RegParseResult parsed = parseRegFile(file);
    if (outcome == Outcome::Malformed) {
        QVERIFY(!parsed.ok());
        QCOMPARE(parsed.errorLine, text.toInt());
        QVERIFY(!parsed.error.isEmpty());
        return;
    }
    QVERIFY2(parsed.ok(),
             qPrintable(QStringLiteral("line %1: %2").arg(parsed.errorLine).arg(parsed.error)));
    // No value of that name gives a null pointer, which is right only for rows that expect empty
    // text. A row that expects "db01" fails here instead of reading through null.
    const RegValue* value = parsed.document->find(name);
    if (!value) {
        QCOMPARE(outcome, Outcome::Text);
        QCOMPARE(text, QByteArray());
        return;
    }
    // The format goes along because the same hex bytes mean 8-bit text under REGEDIT4 and UTF-16
    // under the other header. No result means that the type is not text.
    const auto got = valueText(*value, parsed.document->format);
    QCOMPARE(got.has_value(), outcome == Outcome::Text);
    if (got)
        QCOMPARE(*got, text);
}

// The whole file is compared before and after, so these rows fix the line breaks, the order and
// the spelling of names as well as the new value.
void TestRegistry::writesStringValue_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("after");
    const QByteArray key = "[HKEY_LOCAL_MACHINE\\Software\\Brennark\\Paths]";
    // One value over two lines: the writer must keep both lines or replace both. Replacing just
    // the first would leave a stray "00,00" line that no longer parses.
    const QByteArray hexLines = "\"L\"=hex(7):41,00,00,00,\\\r\n  00,00\r\n";

    QTest::newRow("in place, CR LF and other lines kept")
        << kHead + "\"SERVER\"=\"db\"\r\n\"WinAuth\"=\"yes\"\r\n" + hexLines +
               "\"N\"=dword:00000002\r\n"
        << QByteArray("WinAuth") << QByteArray("0")
        << kHead + "\"SERVER\"=\"db\"\r\n\"WinAuth\"=\"0\"\r\n" + hexLines +
               "\"N\"=dword:00000002\r\n";
    // The value is found without case and keeps the name as the file spells it, not as the caller
    // does.
    QTest::newRow("keeps the stored spelling")
        << kHead + "\"WINAUTH\"=\"1\"\r\n"
        << QByteArray("WinAuth") << QByteArray("0") << kHead + "\"WINAUTH\"=\"0\"\r\n";
    QTest::newRow("replaces another type")
        << kHead + hexLines << QByteArray("l") << QByteArray("x") << kHead + "\"L\"=\"x\"\r\n";
    // A new value goes straight after the last one, ahead of the blank line and the closing
    // comment, not at the end of the file.
    QTest::newRow("added after the last value")
        << kHead + "\"SERVER\"=\"db\"\r\n\r\n; end\r\n"
        << QByteArray("WinAuth") << QByteArray("0")
        << kHead + "\"SERVER\"=\"db\"\r\n\"WinAuth\"=\"0\"\r\n\r\n; end\r\n";
    // The last line has to be ended before a new one is added, or both values would share a line.
    // The added breaks are LF, as in the rest of the file.
    QTest::newRow("no final line break")
        << QByteArray("REGEDIT4\n" + key + "\n\"A\"=\"1\"") << QByteArray("B") << QByteArray("2")
        << QByteArray("REGEDIT4\n" + key + "\n\"A\"=\"1\"\n\"B\"=\"2\"\n");
    // A file with no lines gets a header and the key line from the path that the caller passes in.
    QTest::newRow("empty key file")
        << QByteArray() << QByteArray("WinAuth") << QByteArray("0")
        << QByteArray("Windows Registry Editor Version 5.00\n\n" + key + "\n\"WinAuth\"=\"0\"\n");
    // Names are escaped like values: P" is stored as P\" and a\"b as a\\\"b.
    QTest::newRow("escapes") << QByteArray() << QByteArray("P\"") << QByteArray("a\\\"b")
                             << QByteArray("Windows Registry Editor Version 5.00\n\n" + key +
                                           "\n\"P\\\"\"=\"a\\\\\\\"b\"\n");
    // Quoted text cannot run over a line end, so such a value is stored as UTF-16 bytes: 61,00 for
    // a, 0a,00 for the break, 62,00 for b and 00,00 as the end.
    QTest::newRow("line break as hex(1)") << kHead << QByteArray("P") << QByteArray("a\nb")
                                          << kHead + "\"P\"=hex(1):61,00,0a,00,62,00,00,00\r\n";
}

void TestRegistry::writesStringValue() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, after);
    const RegParseResult parsed = parseRegFile(before);
    QVERIFY(parsed.ok());
    const auto written = withStringValue(*parsed.document, name, value,
                                         "HKEY_LOCAL_MACHINE\\Software\\Brennark\\Paths");
    QVERIFY(written.has_value());
    QCOMPARE(*written, after);
    // The output is parsed again, so a change to the expected bytes that the parser could not read
    // back would fail too.
    const RegParseResult again = parseRegFile(*written);
    QVERIFY(again.ok());
    QCOMPARE(valueText(*again.document->find(name), again.document->format).value_or("<type>"),
             value);
}

// Every byte but 0 survives a write and a read, in both header formats.
void TestRegistry::writeThenReadGivesEveryByteBack() {
    // Bytes 1 to 255. Zero is left out because text ends at it. The set includes the quote, the
    // backslash and both line break characters, so it needs what the escapes and line break rows
    // above cover.
    QByteArray all;
    for (int b = 1; b < 256; ++b)
        all.append(char(b));
    // The empty start is given the version 5.00 header by the writer; the other keeps its REGEDIT4
    // header, where hex text is 8-bit.
    for (const QByteArray& start :
         {QByteArray(), QByteArray("REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"X\"=hex(2):41,00\n")}) {
        const RegParseResult parsed = parseRegFile(start);
        QVERIFY(parsed.ok());
        const auto written = withStringValue(*parsed.document, "V", all, "HKEY_LOCAL_MACHINE\\K");
        QVERIFY(written);
        const RegParseResult again = parseRegFile(*written);
        QVERIFY2(again.ok(), qPrintable(again.error));
        QVERIFY(valueText(*again.document->find("V"), again.document->format) == all);
        // The neighbouring value must still read as A: the write may not change the format under
        // which its bytes 41,00 are understood.
        if (!start.isEmpty())
            QCOMPARE(*valueText(*again.document->find("X"), again.document->format),
                     QByteArray("A"));
    }
}

void TestRegistry::createsMissingKeyEmptyWithMode0600() {
    rostavel::test::TempDir dir;
    pointRootAt(dir.file("root"));
    TRegistry reg;
    // Opening without leave to create comes first, while nothing exists: it returns false without
    // an exception and makes no folder, not even the topmost one.
    QVERIFY(!reg.OpenKey("\\Software\\Brennark\\Paths", false));
    QVERIFY(!QFileInfo::exists(dir.file("root/HKEY_LOCAL_MACHINE")));
    QVERIFY(reg.OpenKey("\\Software\\Brennark\\Paths", true));
    const QString file = dir.file("root/HKEY_LOCAL_MACHINE/Software/Brennark/Paths.reg");
    QCOMPARE(reg.KeyFileName(), file);
    QCOMPARE(readFile(file, kUnreadable), QByteArray());
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(file).constData(), &st), 0);
    // The mask drops the file type bits of st_mode and keeps the permission bits, including
    // set-user-ID, set-group-ID and sticky.
    QCOMPARE(st.st_mode & 07777, mode_t(0600));
    QCOMPARE(reg.ReadString("SERVER"), QByteArray());
}

void TestRegistry::matchesEveryStepWithoutCase() {
    rostavel::test::TempDir dir;
    pointRootAt(dir.path());
    // No step of this path is spelled as in the OpenKey call below, so an exact match would find
    // nothing.
    const QString file = dir.file("hkey_local_machine/SOFTWARE/brennark/PATHS.REG");
    writeFile(file, kHead + "\"SERVER\"=\"db01\"\r\n");
    TRegistry reg;
    // Creation is allowed on purpose: a lookup that missed the existing spelling would make a
    // second key here instead of failing.
    QVERIFY(reg.OpenKey("\\Software\\Brennark\\Paths", true));
    QCOMPARE(reg.KeyFileName(), file);
    QCOMPARE(reg.ReadString("Server"), QByteArray("db01"));
    // A folder "Software" next to "SOFTWARE" would show up in this list.
    QCOMPARE(
        QDir(dir.file("hkey_local_machine")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
        QStringList{"SOFTWARE"});
}

void TestRegistry::writeReplacesFileAndKeepsOtherValues() {
    rostavel::test::TempDir dir;
    pointRootAt(dir.path());
    const QString file = dir.file("HKEY_LOCAL_MACHINE/Software/Brennark/Paths.reg");
    // A comment, a number and a list over two lines: things the writer does not produce itself and
    // has to carry over byte for byte.
    const QByteArray before = kHead +
                              "; provisioned by hand\r\n\"SERVER\"=\"db01\"\r\n"
                              "\"N\"=dword:0000000a\r\n\"L\"=hex(7):41,00,00,00,\\\r\n  00,00\r\n";
    writeFile(file, before);
    ::chmod(QFile::encodeName(file).constData(), 0640);
    // Taken before the write, with mode 0640. A new key gets 0600, so the check below can tell a
    // kept mode from a default one.
    struct stat st1 {};
    ::stat(QFile::encodeName(file).constData(), &st1);
    TRegistry reg;
    // The path works without the leading backslash that the other tests use.
    QVERIFY(reg.OpenKey("Software\\Brennark\\Paths", true));
    reg.WriteString("WinAuth", "0");
    QCOMPARE(readFile(file, kUnreadable), before + "\"WinAuth\"=\"0\"\r\n");
    struct stat st2 {};
    ::stat(QFile::encodeName(file).constData(), &st2);
    QVERIFY(st1.st_ino != st2.st_ino); // replaced, not rewritten in place
    QCOMPARE(st2.st_mode & 07777, mode_t(0640));
    // Hidden files are listed too, so a temporary file left behind by the replacement would be
    // found.
    QCOMPARE(QDir(QFileInfo(file).absolutePath()).entryList(QDir::Files | QDir::Hidden),
             QStringList{"Paths.reg"});
}

void TestRegistry::readOnlyKeyDoesNotOpen() {
    rostavel::test::TempDir dir;
    pointRootAt(dir.path());
    const QString file = dir.file("HKEY_LOCAL_MACHINE/Software/Brennark/Paths.reg");
    writeFile(file, kHead + "\"SERVER\"=\"db01\"\r\n");
    // Set up after the file is written, and declared after dir so that it is destroyed before the
    // folder is.
    rostavel::test::Immutable readOnly(file);
    ROSTAVEL_REQUIRE(readOnly);
    TRegistry reg;
    // The file is there and well formed, yet opening it returns false instead of throwing, and the
    // object holds no key afterwards.
    QVERIFY(!reg.OpenKey("\\Software\\Brennark\\Paths", true));
    QVERIFY(!reg.HasKey());
}

void TestRegistry::uncreatableKeyDoesNotOpen() {
    rostavel::test::TempDir dir;
    QDir().mkpath(dir.file("root"));
    pointRootAt(dir.file("root"));
    // The root exists but takes no new entries, so the first missing folder cannot be made.
    // OpenKey reports that by returning false.
    rostavel::test::Immutable readOnly(dir.file("root"));
    ROSTAVEL_REQUIRE(readOnly);
    TRegistry reg;
    QVERIFY(!reg.OpenKey("\\Software\\Brennark\\Paths", true));
}

void TestRegistry::failedWriteReportsValueAndKeepsFile() {
    rostavel::test::TempDir dir;
    pointRootAt(dir.file("disk"));
    // The disk is set up before the key file is written, so that the file and its replacement lie
    // on it.
    rostavel::test::TinyDisk disk(dir.file("disk"), 64);
    ROSTAVEL_REQUIRE(disk);
    const QString file = dir.file("disk/HKEY_LOCAL_MACHINE/Software/Brennark/Paths.reg");
    const QByteArray before = kHead + "\"SERVER\"=\"db01\"\r\n";
    writeFile(file, before);
    TRegistry reg;
    QVERIFY(reg.OpenKey("\\Software\\Brennark\\Paths", true));
    // Filled after OpenKey, so that opening succeeds and it is the write that runs out of room.
    disk.fill();
    try {
        reg.WriteString("WinAuth", QByteArray(8192, 'x'));
        // QFAIL returns from the test and throws nothing, so the catch below cannot swallow it.
        // Without it, a write that succeeded would pass unnoticed.
        QFAIL("the write went through on a full disk");
    } catch (const RegistryError& e) {
        QCOMPARE(e.message(), QStringLiteral("Failed to set data for 'WinAuth'"));
    }
    QCOMPARE(readFile(file, kUnreadable), before);
    // The failed attempt must also leave no partly written file next to the key.
    QCOMPARE(QDir(QFileInfo(file).absolutePath()).entryList(QDir::Files | QDir::Hidden),
             QStringList{"Paths.reg"});
}

void TestRegistry::malformedKeyFileNamesFileAndLine() {
    rostavel::test::TempDir dir;
    pointRootAt(dir.path());
    const QString file = dir.file("HKEY_LOCAL_MACHINE/Software/Brennark/Paths.reg");
    writeFile(file, kHead + "SERVER=db01\r\n");
    TRegistry reg;
    try {
        reg.OpenKey("\\Software\\Brennark\\Paths", true);
        QFAIL("a malformed key opened");
    } catch (const RegistryFormatError& e) {
        // The message must give the full path and the line, since whoever mends the key has
        // nothing else to find the place by; kHead puts the bad line at 4.
        QVERIFY2(e.message().contains(file) && e.message().contains(QLatin1String("line 4")),
                 qPrintable(e.message()));
    }
    QCOMPARE(readFile(file, kUnreadable), kHead + "SERVER=db01\r\n");
}

void TestRegistry::invalidTypeMessage() {
    rostavel::test::TempDir dir;
    pointRootAt(dir.path());
    writeFile(rostavel::test::keyFileIn(dir.path()), kHead + "\"WinAuth\"=dword:00000001\r\n");
    TRegistry reg;
    // Opening succeeds because the number is well formed; the type is checked when the value is
    // read.
    QVERIFY(reg.OpenKey("\\Software\\Brennark\\Paths", true));
    try {
        reg.ReadString("winauth");
        QFAIL("a number read as text");
    } catch (const RegistryError& e) {
        // The message repeats the name as the caller wrote it, not the stored "WinAuth".
        QCOMPARE(e.message(), QStringLiteral("Invalid data type for 'winauth'"));
    }
}

// The target is either the path that the key file links to or the word "large", which makes the
// test write a regular file instead.
void TestRegistry::oversizeOrSpecialKeyFileIsNotRead_data() {
    QTest::addColumn<QString>("target");
    QTest::newRow("link to /dev/zero") << "/dev/zero";
    QTest::newRow("over 64 KiB") << "large";
}

// A key file is read only when it is a regular file of at most 64 KiB:
// anything else is refused at once, never read (a link is refused as a
// link, a large file as malformed: no key store wrote it).
void TestRegistry::oversizeOrSpecialKeyFileIsNotRead() {
    QFETCH(QString, target);
    rostavel::test::TempDir dir;
    pointRootAt(dir.path());
    const QString file = rostavel::test::keyFileIn(dir.path());
    if (target == QLatin1String("large")) {
        // The padding is one long comment line, so the file would parse if it were read; its size
        // alone, 64 KiB plus the lines before, is what gets it refused.
        writeFile(file, kHead + "\"SERVER\"=\"db01\"\r\n" + QByteArray(64 * 1024, ';'));
    } else {
        QVERIFY(QDir().mkpath(QFileInfo(file).path()));
        QVERIFY(QFile::link(target, file));
    }
    TRegistry reg;
    bool opened = false;
    QString error;
    try {
        // The result and the message are kept outside the try block, so that a plain false without
        // a message fails the checks below as well.
        opened = reg.OpenKey("\\Software\\Brennark\\Paths", false);
    } catch (const RegistryError& e) {
        error = e.message();
    }
    QVERIFY(!opened); // a device is no key file; a large file is refused with an error
    if (target == QLatin1String("large"))
        QVERIFY2(error.contains(QLatin1String("Cannot read key file")), qPrintable(error));
    else
        QVERIFY2(error.contains(QLatin1String("is a symbolic link")), qPrintable(error));
}

// The link takes the place of the last step of the path, a folder in the middle or the first
// folder below the root, so a check of the key file alone would not do.
void TestRegistry::linkInPlaceOfKeyIsRefused_data() {
    QTest::addColumn<QString>("linkAt"); // below the root
    QTest::newRow("key file") << "HKEY_LOCAL_MACHINE/Software/Brennark/Paths.reg";
    QTest::newRow("key folder") << "HKEY_LOCAL_MACHINE/Software/Brennark";
    QTest::newRow("root key folder") << "HKEY_LOCAL_MACHINE";
}

// Root provisions the key in a folder of the service's user, who may put a
// link in place of the key file or a folder. A link anywhere below the root
// is refused with a message naming it, whether the key is opened, created
// or written, and nothing is read, made or written where it leads.
void TestRegistry::linkInPlaceOfKeyIsRefused() {
    QFETCH(QString, linkAt);
    rostavel::test::TempDir dir;
    pointRootAt(dir.file("root"));
    // What the link leads to: a file of someone else's, or an empty folder.
    const QString victim = dir.file("elsewhere");
    const bool leadsToFile = linkAt.endsWith(QLatin1String(".reg"));
    const QByteArray victimText = kHead + "\"SERVER\"=\"theirs\"\r\n";
    if (leadsToFile)
        writeFile(victim, victimText);
    else
        QVERIFY(QDir().mkpath(victim));
    const QString link = dir.file("root/" + linkAt);
    // Makes just the folders above the link. In the folder rows the link leads to an empty folder,
    // so following it with leave to create would make the rest of the key in there.
    QVERIFY(QDir().mkpath(QFileInfo(link).path()));
    QVERIFY(QFile::link(victim, link));

    // Without leave to create, a missing key gives false; a link must throw even then, and not
    // pass for a missing key.
    for (bool canCreate : {false, true}) {
        TRegistry reg;
        try {
            reg.OpenKey("\\Software\\Brennark\\Paths", canCreate);
            QFAIL("a key was opened through a link");
        } catch (const RegistryError& e) {
            // The message starts with the path of the link itself, which in the folder rows is not
            // the path of the key file.
            QVERIFY2(e.message().startsWith(link + QLatin1String(" is a symbolic link")),
                     qPrintable(e.message()));
        }
        QVERIFY(!reg.HasKey());
    }
    QVERIFY(QFileInfo(link).isSymLink());
    if (leadsToFile)
        QCOMPARE(readFile(victim, kUnreadable), victimText);
    else
        QCOMPARE(QDir(victim).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
}

// The key opened, then a link put in place of its file: the next read and
// the next write refuse it, and the file it leads to stays as it was.
void TestRegistry::linkSwappedInAfterOpeningIsRefused() {
    rostavel::test::TempDir dir;
    pointRootAt(dir.path());
    const QString file = rostavel::test::keyFileIn(dir.path());
    writeFile(file, kHead + "\"SERVER\"=\"db01\"\r\n");
    const QString victim = dir.file("victim");
    const QByteArray victimText = kHead + "\"SERVER\"=\"theirs\"\r\n";
    writeFile(victim, victimText);
    TRegistry reg;
    QVERIFY(reg.OpenKey("\\Software\\Brennark\\Paths", true));
    // The swap comes after a successful OpenKey, so a check made at opening time alone would miss
    // it.
    QVERIFY(QFile::remove(file));
    QVERIFY(QFile::link(victim, file));
    try {
        reg.WriteString("WinAuth", "0");
        QFAIL("the write went through a link");
    } catch (const RegistryError& e) {
        // A refused write gives the general message for a failed write; the read below is the one
        // that names the link.
        QCOMPARE(e.message(), QStringLiteral("Failed to set data for 'WinAuth'"));
    }
    try {
        // The read has to go back to the file: an answer from what was parsed at opening would
        // give "db01" and hide the swap.
        reg.ReadString("SERVER");
        QFAIL("a value was read through a link");
    } catch (const RegistryError& e) {
        QVERIFY2(e.message().contains(QLatin1String("is a symbolic link")),
                 qPrintable(e.message()));
    }
    QCOMPARE(readFile(victim, kUnreadable), victimText);
    QVERIFY(QFileInfo(file).isSymLink());
}

// Provisioning as root gives the key to the service's user on the open
// file and folder. A link put in place of the file before that is refused:
// the file it leads to keeps its owner and mode.
void TestRegistry::keyIsGivenAwayOnItsDescriptors() {
    // Changing a file's owner takes root. On a build server the lack of it is a failure, so that
    // the test cannot go unrun there; elsewhere it is skipped.
    if (::geteuid() != 0) {
        if (rostavel::test::inCi())
            QFAIL("giving a file to another user needs root");
        QSKIP("giving a file to another user needs root");
    }
    constexpr uid_t kUser = 65534; // nobody
    constexpr gid_t kGroup = 65534;
    rostavel::test::TempDir dir;
    pointRootAt(dir.path());
    const QString file = rostavel::test::keyFileIn(dir.path());
    writeFile(file, kHead + "\"SERVER\"=\"db01\"\r\n");
    ::chmod(QFile::encodeName(file).constData(), 0644);
    TRegistry reg;
    QVERIFY(reg.OpenKey("\\Software\\Brennark\\Paths", true));
    QString failed;
    QCOMPARE(reg.GiveKeyTo(kUser, kGroup, failed), 0);
    // Uses lstat, so a link would be described itself and not what it leads to. The mode is
    // printed in octal, as in "65534:65534 600".
    const auto owned = [](const QString& path) {
        struct stat st {};
        ::lstat(QFile::encodeName(path).constData(), &st);
        return QStringLiteral("%1:%2 %3")
            .arg(st.st_uid)
            .arg(st.st_gid)
            .arg(st.st_mode & 07777, 0, 8);
    };
    // The file was set to 0644 above, so 600 shows that giving the key away also takes the rights
    // of group and others; its folder ends with 700.
    QCOMPARE(owned(file), QStringLiteral("65534:65534 600"));
    QCOMPARE(owned(QFileInfo(file).path()), QStringLiteral("65534:65534 700"));

    const QString victim = dir.file("victim");
    writeFile(victim, "root's own\n");
    ::chmod(QFile::encodeName(victim).constData(), 0644);
    QVERIFY(QFile::remove(file));
    QVERIFY(QFile::link(victim, file));
    // The same open object is used again: the earlier success must not spare the second call its
    // check.
    try {
        reg.GiveKeyTo(kUser, kGroup, failed);
        QFAIL("a link's target was given away");
    } catch (const RegistryError& e) {
        QVERIFY2(e.message().startsWith(file + QLatin1String(" is a symbolic link")),
                 qPrintable(e.message()));
    }
    // The test runs as root here, so the victim began as 0:0 with mode 644 and has to stay that
    // way.
    QCOMPARE(owned(victim), QStringLiteral("0:0 644"));
}

// A key file that does not parse is renamed to "<name>.bad" beside it (an
// older one replaced), so that a new key can be made in its place.
void TestRegistry::malformedKeyIsSetAside() {
    rostavel::test::TempDir dir;
    pointRootAt(dir.path());
    const QString file = rostavel::test::keyFileIn(dir.path());
    const QByteArray broken = kHead + "SERVER=db01\r\n";
    writeFile(file, broken);
    writeFile(file + ".bad", "an older one\n");
    TRegistry reg;
    // The order matters from here on: opening fails on the broken file, setting it aside frees the
    // name, and only then can the key be created afresh.
    QVERIFY_THROWS_EXCEPTION(RegistryFormatError, reg.OpenKey("\\Software\\Brennark\\Paths", true));
    // Takes the key's path because no key is open after the failure, and returns the new name of
    // the file, which is what a caller can show to the user.
    QCOMPARE(reg.SetAsideKeyFile("\\Software\\Brennark\\Paths"), file + ".bad");
    QCOMPARE(readFile(file + ".bad", kUnreadable), broken);
    QVERIFY(!QFileInfo::exists(file));
    QVERIFY(reg.OpenKey("\\Software\\Brennark\\Paths", true));
    QCOMPARE(reg.ReadString("SERVER"), QByteArray());
    // A key with no file has nothing to set aside, and that is an error, not a silent success.
    QVERIFY_THROWS_EXCEPTION(RegistryError, reg.SetAsideKeyFile("\\Software\\Other"));
}

// Runs the slots under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"
