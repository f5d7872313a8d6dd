// paths.ini: the profile-file rules over bytes, and TIniFile on real files.
#include "platform/process/ExecutableDir.h"
#include "platform/profile/IniText.h"
#include "platform/profile/ProfileFile.h"
#include "tests/settings/Refusal.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

using namespace rostavel::profile;
using rostavel::test::kUnreadable;
using rostavel::test::readFile;
using rostavel::test::writeFile;

namespace {

// Hidden and System also list dot files and special files such as FIFOs, so a temporary file left
// behind by a write shows up in the exact comparisons below. The list comes back sorted by name,
// which is QDir's default and lets callers compare it with a fixed list.
QStringList filesIn(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot X that has an X_data
// partner once for each row the partner adds. The first group works on bytes alone through the ini
// functions. The second group puts TIniFile on real files, each test in its own temporary folder.
class TestProfile : public QObject {
    Q_OBJECT
private slots:
    void readsValues_data();
    void readsValues();
    void writesValues_data();
    void writesValues();
    void writeThenReadGivesValueBack();
    void refusesWhatCannotBeStored();
    void readsIntegers_data();
    void readsIntegers();

    void missingFileGivesDefaultsAndFirstWriteCreatesIt();
    void onlyASmallRegularFileIsRead_data();
    void onlyASmallRegularFileIsRead();
    void writeKeepsModeOwnerAndLink();
    void unwritableFileRaisesAndStaysIntact();
    void fullDiskLeavesFileIntact();
    void settingsFileIsBesideTheExecutable();
};

void TestProfile::readsValues_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("expected"); // "<default>" for the default
    // Path stands only in the second section, so a lookup of Path under Paths shows whether the
    // search stops at the next heading.
    const QByteArray ini = "[Paths]\nSERVER=db01\n[Tavrella]\nPath=/srv/in\n";

    QTest::newRow("plain") << ini << QByteArray("Tavrella") << QByteArray("Path")
                           << QByteArray("/srv/in");
    QTest::newRow("names without case")
        << ini << QByteArray("TAVRELLA") << QByteArray("path") << QByteArray("/srv/in");
    // In Latin-1 the bytes C4 and E4 are the two cases of one letter and differ by 0x20, as ASCII
    // letters do. The match must therefore fold 8-bit letters too, in section names as well as in
    // keys.
    QTest::newRow("8-bit names without case")
        << QByteArray("[\xc4rger]\n\xe4K=1\n") << QByteArray("\xe4RGER") << QByteArray("\xc4k")
        << QByteArray("1");
    QTest::newRow("blanks dropped") << QByteArray("[S]\n  K \t=  a b \t\n") << QByteArray("S")
                                    << QByteArray("K") << QByteArray("a b");
    QTest::newRow("double quotes") << QByteArray("[S]\nK= \" a \" \n") << QByteArray("S")
                                   << QByteArray("K") << QByteArray(" a ");
    QTest::newRow("single quotes")
        << QByteArray("[S]\nK='a'\n") << QByteArray("S") << QByteArray("K") << QByteArray("a");
    // Only the outer pair goes: ''a'' becomes 'a', and the inner pair stays part of the value.
    QTest::newRow("one pair only")
        << QByteArray("[S]\nK=''a''\n") << QByteArray("S") << QByteArray("K") << QByteArray("'a'");
    QTest::newRow("unmatched quotes kept")
        << QByteArray("[S]\nK=\"a'\n") << QByteArray("S") << QByteArray("K") << QByteArray("\"a'");
    // A value of one quote begins and ends with the same quote character, yet it is no pair.
    // Stripping has to check the length first.
    QTest::newRow("lone quote kept")
        << QByteArray("[S]\nK=\"\n") << QByteArray("S") << QByteArray("K") << QByteArray("\"");
    // A key that is present with nothing after the equals sign gives an empty value, not an absent
    // one, so the caller's default is not used.
    QTest::newRow("empty is not the default")
        << QByteArray("[S]\nK=\n") << QByteArray("S") << QByteArray("K") << QByteArray("");
    QTest::newRow("blank is not the default")
        << QByteArray("[S]\nK=   \n") << QByteArray("S") << QByteArray("K") << QByteArray("");
    QTest::newRow("missing key") << ini << QByteArray("Paths") << QByteArray("LOGIN")
                                 << QByteArray("<default>");
    QTest::newRow("key of another section")
        << ini << QByteArray("Paths") << QByteArray("Path") << QByteArray("<default>");
    QTest::newRow("missing section")
        << ini << QByteArray("Other") << QByteArray("Path") << QByteArray("<default>");
    QTest::newRow("empty file") << QByteArray() << QByteArray("S") << QByteArray("K")
                                << QByteArray("<default>");
    // Later duplicates are ignored at both levels: k=2 repeats the key within the section, and K=3
    // stands in a second section of the same name.
    QTest::newRow("first section and key win")
        << QByteArray("[S]\nK=1\nk=2\n[s]\nK=3\n") << QByteArray("S") << QByteArray("K")
        << QByteArray("1");
    QTest::newRow("equals sign in value")
        << QByteArray("[S]\nK=a=b\n") << QByteArray("S") << QByteArray("K") << QByteArray("a=b");
    QTest::newRow("CR LF") << QByteArray("[S]\r\nK=v\r\n") << QByteArray("S") << QByteArray("K")
                           << QByteArray("v");
    // The last line has no line break here and still counts as a full line.
    QTest::newRow("indented, blanks in brackets")
        << QByteArray("  [ S ]\n\tK=v") << QByteArray("S") << QByteArray("K") << QByteArray("v");
    // FC and 81 do not form valid UTF-8 in this place. The value must pass through as raw bytes,
    // since decoding it would change them.
    QTest::newRow("8-bit value as bytes") << QByteArray("[S]\nK=M\xfcller\x81\n") << QByteArray("S")
                                          << QByteArray("K") << QByteArray("M\xfcller\x81");
    QTest::newRow("2047 characters at most")
        << QByteArray("[S]\nK=" + QByteArray(3000, 'a') + "\n") << QByteArray("S")
        << QByteArray("K") << QByteArray(2047, 'a');
    // The raw value is 2049 bytes with its quotes. Cutting to 2047 before removing them would lose
    // the closing quote and leave an opening quote followed by 2046 letters.
    QTest::newRow("limit after the quotes")
        << QByteArray("[S]\nK=\"" + QByteArray(2047, 'b') + "\"\n") << QByteArray("S")
        << QByteArray("K") << QByteArray(2047, 'b');
}

void TestProfile::readsValues() {
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, expected);
    // The marker stands in for an empty result, which keeps a missing key distinct from a key
    // whose value is empty.
    QCOMPARE(ini::readValue(content, section, key).value_or("<default>"), expected);
}

void TestProfile::writesValues_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("after");

    // The line keeps its indentation, the file's own spelling of the key and its CR LF. The blanks
    // around the equals sign and at the end go, so "  winauth = yes " becomes "  winauth=0".
    QTest::newRow("in place, CR LF kept")
        << QByteArray(
               "; site\r\n[Paths]\r\nSERVER=db\r\n  winauth = yes \r\n[Tavrella]\r\nPath=x\r\n")
        << QByteArray("Paths") << QByteArray("WinAuth") << QByteArray("0")
        << QByteArray("; site\r\n[Paths]\r\nSERVER=db\r\n  winauth=0\r\n[Tavrella]\r\nPath=x\r\n");
    // The new key goes after the last line with text in its section, so the blank line still
    // separates it from the next heading. The heading keeps its spelling although the caller asked
    // for "paths", while the new key is spelled as the caller gave it.
    QTest::newRow("added at the end of its section")
        << QByteArray("[Paths]\nSERVER=db\n\n[Tavrella]\nPath=x\n") << QByteArray("paths")
        << QByteArray("WinAuth") << QByteArray("0")
        << QByteArray("[Paths]\nSERVER=db\nWinAuth=0\n\n[Tavrella]\nPath=x\n");
    QTest::newRow("added under an empty section")
        << QByteArray("[Tavrella]\n[Paths]\nA=1\n") << QByteArray("Tavrella") << QByteArray("Path")
        << QByteArray("/srv") << QByteArray("[Tavrella]\nPath=/srv\n[Paths]\nA=1\n");
    // The added heading and key take the CR LF the file already uses.
    QTest::newRow("section added at the end")
        << QByteArray("[Paths]\r\nSERVER=db\r\n") << QByteArray("Tavrella")
        << QByteArray("DisableEmp") << QByteArray("1")
        << QByteArray("[Paths]\r\nSERVER=db\r\n[Tavrella]\r\nDisableEmp=1\r\n");
    // A break has to be put in before the new key, or the two entries would run together as
    // Path=xDisableEmp=0.
    QTest::newRow("no final line break")
        << QByteArray("[Tavrella]\nPath=x") << QByteArray("Tavrella") << QByteArray("DisableEmp")
        << QByteArray("0") << QByteArray("[Tavrella]\nPath=x\nDisableEmp=0\n");
    // The CR at the end is completed with an LF instead of being followed by a whole new break.
    // The added line ends in LF, like the heading.
    QTest::newRow("last line ends in a lone CR")
        << QByteArray("[Tavrella]\nPath=x\r") << QByteArray("Tavrella") << QByteArray("DisableEmp")
        << QByteArray("0") << QByteArray("[Tavrella]\nPath=x\r\nDisableEmp=0\n");
    // In a CR LF file the same rule adds only the missing LF. Adding a full break would leave CR
    // CR LF.
    QTest::newRow("section added after a lone CR")
        << QByteArray("[Paths]\r\nSERVER=db\r") << QByteArray("Tavrella") << QByteArray("Path")
        << QByteArray("x") << QByteArray("[Paths]\r\nSERVER=db\r\n[Tavrella]\r\nPath=x\r\n");
    // Replacing a value adds no line break, so a file that ended without one still does.
    QTest::newRow("replaced on the last line without a break")
        << QByteArray("[Tavrella]\nPath=x") << QByteArray("Tavrella") << QByteArray("Path")
        << QByteArray("y") << QByteArray("[Tavrella]\nPath=y");
    QTest::newRow("new file uses LF")
        << QByteArray() << QByteArray("Tavrella") << QByteArray("Path") << QByteArray("/srv/in")
        << QByteArray("[Tavrella]\nPath=/srv/in\n");
    // Reading drops outer blanks, so the value is stored in double quotes, which reading then
    // removes.
    QTest::newRow("blanks at the ends kept by quotes")
        << QByteArray() << QByteArray("S") << QByteArray("K") << QByteArray(" a ")
        << QByteArray("[S]\nK=\" a \"\n");
    // Stored bare, 'a' would be read back as a. The added double quotes are the one pair that
    // reading strips, and the single quotes survive.
    QTest::newRow("enclosing quotes kept by quotes")
        << QByteArray() << QByteArray("S") << QByteArray("K") << QByteArray("'a'")
        << QByteArray("[S]\nK=\"'a'\"\n");
    QTest::newRow("empty value") << QByteArray("[S]\nK=old\n") << QByteArray("S") << QByteArray("K")
                                 << QByteArray() << QByteArray("[S]\nK=\n");
    // The explicit length of 5 is needed: built from the literal alone, the array would already
    // end at the zero byte and the cut would not be tested.
    QTest::newRow("cut at byte 0") << QByteArray() << QByteArray("S") << QByteArray("K")
                                   << QByteArray("ab\0cd", 5) << QByteArray("[S]\nK=ab\n");
}

void TestProfile::writesValues() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, after);
    QCOMPARE(ini::writeValue(before, section, key, value).value_or("<refused>"), after);
}

// Writing and reading must agree on quoting: whatever writeValue accepts here, readValue has to
// return byte for byte, without disturbing the rest of the text.
void TestProfile::writeThenReadGivesValueBack() {
    const QByteArray start = "; kept\r\n[Paths]\r\nSERVER=db\r\n\r\n[Tavrella]\r\nPath=old\r\n";
    QByteArray every;
    // The counter is an int because an unsigned char could never reach 256. Byte 0 is left out
    // since a value is cut there, and LF and CR since they are refused, which leaves 253 bytes,
    // well under the 2047 limit.
    for (int b = 1; b < 256; ++b)
        if (b != '\n' && b != '\r')
            every.append(char(b));
    // Apart from the plain x and the full byte set, these are values that reading would alter or
    // could mistake for quoting if they were stored carelessly: outer blanks, a quoted text, a
    // lone quote, an empty pair and a single blank.
    for (const QByteArray& value : {QByteArray("x"), QByteArray(" x"), QByteArray("\"x\""),
                                    QByteArray("'"), QByteArray("\"\""), QByteArray(" "), every}) {
        // Path takes the route that replaces a line, New the one that adds a line.
        for (const QByteArray& key : {QByteArray("Path"), QByteArray("New")}) {
            const auto written = ini::writeValue(start, "tavrella", key, value);
            QVERIFY(written);
            QCOMPARE(ini::readValue(*written, "Tavrella", key).value_or("<missing>"), value);
            QCOMPARE(ini::readValue(*written, "Paths", "SERVER").value_or("<missing>"),
                     QByteArray("db"));
            // Everything before the first changed line must stay as it was, including the comment,
            // the blank line and the heading's spelling, although the section was given in lower
            // case.
            QVERIFY(written->startsWith("; kept\r\n[Paths]\r\nSERVER=db\r\n\r\n[Tavrella]\r\n"));
        }
    }
}

void TestProfile::refusesWhatCannotBeStored() {
    // Each entry would change the structure of the file if it were written. A line break in a
    // value or name starts a new line, a ] ends the heading early, an equals sign in a key moves
    // the split, and a key starting with [ looks like a heading. Empty names are refused as well.
    for (const auto& [section, key, value] : {std::tuple{"S", "K", "a\nb"},
                                              {"S", "K", "a\rb"},
                                              {"S\n", "K", "v"},
                                              {"S]", "K", "v"},
                                              {"S", "K=", "v"},
                                              {"S", "", "v"},
                                              {"", "K", "v"},
                                              {"S", "[K", "v"}})
        QVERIFY(!ini::writeValue("[S]\nK=1\n", section, key, value));
}

void TestProfile::readsIntegers_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("expected"); // 99 stands for the default
    // The accepted form is leading blanks, an optional sign, an optional 0x, 0X or $ prefix, then
    // digits up to the very end. Decimal numbers must fit a signed 32-bit int. Hexadecimal ones
    // may use all 32 bits and wrap, so $FFFFFFFF gives -1, while 0x100000000 needs a 33rd bit and
    // gives the default.
    const std::pair<const char*, int> rows[] = {{"1", 1},
                                                {"2", 2},
                                                {"-1", -1},
                                                {"+7", 7},
                                                {"0x10", 16},
                                                {"0X1f", 31},
                                                {"$10", 16},
                                                {"-$10", -16},
                                                {"  5", 5},
                                                {"0", 0},
                                                {"00", 0},
                                                {"2147483647", 2147483647},
                                                {"-2147483648", int(0x80000000u)},
                                                {"$FFFFFFFF", -1},
                                                {"0x80000000", int(0x80000000u)},
                                                {"", 99},
                                                {"true", 99},
                                                {"yes", 99},
                                                {"1a", 99},
                                                {"0x", 99},
                                                {"$", 99},
                                                {"-", 99},
                                                {"- 1", 99},
                                                {"1 ", 99},
                                                {"2147483648", 99},
                                                {"-2147483649", 99},
                                                {"0x100000000", 99},
                                                {"0x-1", 99},
                                                {"1.0", 99},
                                                {"$g", 99}};
    for (const auto& [text, expected] : rows)
        QTest::newRow(*text ? text : "<empty>") << QByteArray(text) << expected;
}

void TestProfile::readsIntegers() {
    QFETCH(QByteArray, text);
    QFETCH(int, expected);
    // No row parses to 99, so this result can only mean that the text was refused.
    QCOMPARE(ini::parseInteger(text).value_or(99), expected);
}

void TestProfile::missingFileGivesDefaultsAndFirstWriteCreatesIt() {
    rostavel::test::TempDir dir;
    TIniFile ini(dir.file("paths.ini"));
    QCOMPARE(ini.ReadString("Tavrella", "Path", "dflt"), QByteArray("dflt"));
    QCOMPARE(ini.ReadBool("Tavrella", "DisableEmp", false), false);
    // A default other than 0 or 1 shows that the caller's number comes back unchanged.
    QCOMPARE(ini.ReadInteger("Tavrella", "DisableEmp", 7), 7);
    ini.WriteBool("Tavrella", "DisableEmp", true);
    QCOMPARE(readFile(dir.file("paths.ini"), kUnreadable),
             QByteArray("[Tavrella]\nDisableEmp=1\n"));
    QCOMPARE(ini.ReadBool("tavrella", "disableemp", false), true);
    // The second write must replace the line: an appended duplicate would be hidden from reading,
    // where the first key wins, so the whole file is compared.
    ini.WriteBool("Tavrella", "DisableEmp", false);
    QCOMPARE(readFile(dir.file("paths.ini"), kUnreadable),
             QByteArray("[Tavrella]\nDisableEmp=0\n"));
    QCOMPARE(filesIn(dir.path()), QStringList{"paths.ini"});
}

// What paths.ini leads to is read only when it is a regular file of at
// most 64 KiB: a link to a device or a FIFO, or a huge file, reads as the
// defaults at once (never blocking, never taking its size in memory), and a
// write refuses to rewrite it rather than lose its other lines.
void TestProfile::onlyASmallRegularFileIsRead_data() {
    QTest::addColumn<QString>("target");
    QTest::newRow("link to /dev/zero") << "/dev/zero";
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("over 64 KiB") << "large";
}

void TestProfile::onlyASmallRegularFileIsRead() {
    QFETCH(QString, target);
    rostavel::test::TempDir dir;
    const QString ini = dir.file("paths.ini");
    if (target == QLatin1String("fifo")) {
        // Opening a FIFO for reading normally waits for a writer, and there is none here, so a
        // plain open would hang the test.
        QCOMPARE(::mkfifo(QFile::encodeName(ini).constData(), 0644), 0);
    } else if (target == QLatin1String("large")) {
        // The text is 24 bytes of valid settings plus 65536 semicolons, 65560 in all. Because Path
        // is set near the start, getting the default shows that the whole file is turned down, not
        // read up to the limit.
        writeFile(ini, "[Tavrella]\nPath=/srv/in\n" + QByteArray(64 * 1024, ';'));
    } else {
        QVERIFY(QFile::link(target, ini));
    }
    TIniFile file(ini);
    QCOMPARE(file.ReadString("Tavrella", "Path", "dflt"), QByteArray("dflt"));
    QVERIFY_THROWS_EXCEPTION(ProfileError, file.WriteString("Tavrella", "Path", "/srv/in"));
}

void TestProfile::writeKeepsModeOwnerAndLink() {
    rostavel::test::TempDir dir;
    QDir().mkpath(dir.file("real"));
    const QString real = dir.file("real/paths.ini");
    writeFile(real, "[Tavrella]\r\nPath=a\r\n");
    // The owner must differ from the user running the test, or a file newly made by the write
    // would pass the owner check by chance. Giving a file away needs root, so this line fails for
    // an ordinary user.
    QCOMPARE(::chown(QFile::encodeName(real).constData(), 65534, 65534), 0);
    // Mode 0664 has the group write bit, which the common umask of 022 takes from new files. A
    // replacement that did not copy the mode would end up different.
    QCOMPARE(::chmod(QFile::encodeName(real).constData(), 0664), 0);
    QVERIFY(QFile::link(real, dir.file("paths.ini")));
    TIniFile ini(dir.file("paths.ini"));
    ini.WriteString("Tavrella", "Path", "b");
    QCOMPARE(readFile(real, kUnreadable), QByteArray("[Tavrella]\r\nPath=b\r\n"));
    // Renaming a new file over the link itself would turn it into a regular file and leave the
    // real one with its old text.
    QVERIFY(QFileInfo(dir.file("paths.ini")).isSymLink());
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(real).constData(), &st), 0);
    // The mask drops the file type bits that st_mode also carries and keeps the permission and
    // set-id bits.
    QCOMPARE(st.st_mode & 07777, mode_t(0664));
    QCOMPARE(st.st_uid, uid_t(65534));
    QCOMPARE(st.st_gid, gid_t(65534));
    QCOMPARE(filesIn(dir.file("real")), QStringList{"paths.ini"});

    // A link whose target does not exist yet: the file is made where it points.
    QVERIFY(QFile::remove(real));
    ini.WriteString("Tavrella", "Path", "c");
    QVERIFY(QFileInfo(dir.file("paths.ini")).isSymLink());
    // The same TIniFile object now writes LF where the removed file had CR LF, so nothing of the
    // earlier content is carried over from memory.
    QCOMPARE(readFile(real, kUnreadable), QByteArray("[Tavrella]\nPath=c\n"));
}

void TestProfile::unwritableFileRaisesAndStaysIntact() {
    rostavel::test::TempDir dir;
    const QString file = dir.file("paths.ini");
    writeFile(file, "[Tavrella]\nPath=a\n");
    rostavel::test::Immutable readOnly(file);
    ROSTAVEL_REQUIRE(readOnly);
    TIniFile ini(file);
    // The three writes replace a line, add a line, and pass a value that the text rules refuse
    // whatever the disk allows. All of them must raise the same message with the file's path.
    for (const auto& [key, value] : {std::pair{"Path", "b"}, {"New", "c"}, {"Path", "x\ny"}}) {
        try {
            ini.WriteString("Tavrella", key, value);
            QFAIL("wrote an immutable file");
        } catch (const ProfileError& e) {
            QCOMPARE(e.message(), QStringLiteral("Unable to write to ") + file);
        }
    }
    QCOMPARE(readFile(file, kUnreadable), QByteArray("[Tavrella]\nPath=a\n"));
    // Only the file is immutable and its folder still accepts new files, so a temporary file could
    // be made here and must be gone after the failure.
    QCOMPARE(filesIn(dir.path()), QStringList{"paths.ini"});

    // A folder that refuses new files: no paths.ini is made.
    QDir().mkpath(dir.file("sub"));
    // The folder has to exist before it is made immutable, and from then on nothing can be created
    // in it, so even the first write of a new file must raise.
    rostavel::test::Immutable readOnlyFolder(dir.file("sub"));
    ROSTAVEL_REQUIRE(readOnlyFolder);
    TIniFile inSub(dir.file("sub/paths.ini"));
    QVERIFY_THROWS_EXCEPTION(ProfileError, inSub.WriteBool("Tavrella", "DisableEmp", true));
    QVERIFY(filesIn(dir.file("sub")).isEmpty());
}

void TestProfile::fullDiskLeavesFileIntact() {
    rostavel::test::TempDir dir;
    rostavel::test::TinyDisk disk(dir.file("disk"), 64);
    ROSTAVEL_REQUIRE(disk);
    const QString file = dir.file("disk/paths.ini");
    const QByteArray before =
        "[Paths]\nSERVER=db\n[Tavrella]\nPath=" + QByteArray(3000, 'p') + "\n";
    // The file must be written before the disk is filled, while there is still room. It takes 3035
    // bytes and the changed text would take 3045, so no second copy fits beside it afterwards.
    writeFile(file, before);
    disk.fill();
    TIniFile ini(file);
    QVERIFY_THROWS_EXCEPTION(ProfileError, ini.WriteString("Paths", "WinAuth", "0"));
    // Emptying the file before the new text was known to fit would lose the settings here.
    QCOMPARE(readFile(file, kUnreadable), before);
    QCOMPARE(filesIn(dir.file("disk")), (QStringList{"filler", "paths.ini"}));
}

void TestProfile::settingsFileIsBesideTheExecutable() {
    rostavel::test::TempDir dir;
    const QString cwd = QDir::currentPath();
    // The working folder is moved away from the executable's, so a name that depended on it would
    // differ from the expected path.
    QDir::setCurrent(dir.path());
    const QString name = settingsFileName();
    // This comes before the comparison because a failing QCOMPARE leaves the function at once, and
    // the process would then stay in a folder that is about to be removed.
    QDir::setCurrent(cwd);
    QCOMPARE(name, QCoreApplication::applicationDirPath() + QStringLiteral("/paths.ini"));
    // settingsFileName() takes no argument, so the override reaches it as state shared by the
    // whole process and is undone at the end of the test.
    rostavel::process::overrideExecutableDir(dir.path());
    QCOMPARE(settingsFileName(), dir.path() + QStringLiteral("/paths.ini"));
    rostavel::process::overrideExecutableDir(QString());
}

// This main creates a QCoreApplication, which applicationDirPath() needs, without requiring a
// display. The moc file is included below because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(TestProfile)
#include "tst_profile.moc"
