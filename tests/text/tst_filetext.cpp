// The legacy code page named by the setting, and the per-file choice
// between UTF-8 and that code page.
#include "platform/text/CodePage.h"
#include "platform/text/FileText.h"
#include "platform/text/LegacyCodePage.h"

#include <QSet>
#include <QTest>

using namespace rostavel::text;

namespace {

QByteArray everyByte() {
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    return all;
}

} // namespace

class tst_FileText : public QObject {
    Q_OBJECT
private slots:
    // The default reads Windows files exactly as the built-in table of the
    // settings files does, the five undefined bytes included.
    void defaultIsWindows1252() {
        const LegacyCodePage page;
        QCOMPARE(page.name(), QStringLiteral("windows-1252"));
        QCOMPARE(page.decode(everyByte()), fromCodePage(everyByte()));
    }

    // Every byte gives a character of its own: nothing is lost or replaced.
    void namedPagesKeepEveryByte_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("cp1250 (alias)") << "cp1250" << QByteArray("Dvo\xf8\xe1k \x8cwi\xb9tek")
                                        << QStringLiteral("Dvořák Świątek");
        QTest::newRow("ISO-8859-2") << "ISO-8859-2" << QByteArray("\xa3ukasz") << "Łukasz";
        QTest::newRow("CP850") << "CP850" << QByteArray("M\x81ller") << "Müller";
        // 0xD2 and 0xFF are undefined in Windows-1253: they pass through.
        QTest::newRow("windows-1253 undefined bytes")
            << "windows-1253" << QByteArray("\xc1\xd2\xff") << QStringLiteral("Α\u00d2\u00ff");
        // 0xD7 is undefined in ISO-8859-8, and U+00D7 is its 0xAA.
        QTest::newRow("ISO-8859-8 undefined byte whose own character is taken")
            << "ISO-8859-8" << QByteArray("\xaa\xd7\xe0") << QStringLiteral("\u00d7\uf7d7\u05d0");
        QTest::newRow("windows-1252 by name, undefined 0x81")
            << "WINDOWS-1252" << QByteArray("\x80\x81\x9d") << QStringLiteral("€\u0081\u009d");
    }
    void namedPagesKeepEveryByte() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        const LegacyCodePage page = LegacyCodePage::named(name);
        QCOMPARE(page.decode(bytes), text);
        const QString all = page.decode(everyByte());
        QCOMPARE(all.size(), 256);
        QCOMPARE(QSet<QChar>(all.begin(), all.end()).size(), 256);
        QVERIFY(!all.contains(QChar::ReplacementCharacter));
    }

    void refusedNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("why");
        QTest::newRow("unknown") << "windows-9999"
                                 << "no such code page is known";
        QTest::newRow("empty") << ""
                               << "no such code page is known";
        QTest::newRow("UTF-8") << "UTF-8"
                               << "not an 8-bit code page";
        QTest::newRow("Shift_JIS") << "Shift_JIS"
                                   << "not an 8-bit code page";
        QTest::newRow("UTF-16") << "UTF-16"
                                << "ASCII";
        QTest::newRow("EBCDIC") << "IBM037"
                                << "ASCII";
    }
    void refusedNames() {
        QFETCH(QString, name);
        QFETCH(QString, why);
        try {
            LegacyCodePage::named(name);
            QFAIL("accepted");
        } catch (const CodePageError& e) {
            QVERIFY2(e.message().contains(QStringLiteral("\"%1\"").arg(name)) &&
                         e.message().contains(why),
                     qPrintable(e.message()));
        }
    }

    // Each row: the file, the bytes its lines are cut from, how they are read.
    void choosePerFile_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("utf8");
        QTest::newRow("empty") << QByteArray() << QByteArray() << true;
        QTest::newRow("ASCII") << QByteArray("1,a\r\n") << QByteArray("1,a\r\n") << true;
        QTest::newRow("UTF-8") << QByteArray("Z\xc3\xb6\n") << QByteArray("Z\xc3\xb6\n") << true;
        QTest::newRow("UTF-8 with mark") << QByteArray("\xef\xbb\xbf"
                                                       "1,Z\xc3\xb6")
                                         << QByteArray("1,Z\xc3\xb6") << true;
        QTest::newRow("only the mark") << QByteArray("\xef\xbb\xbf") << QByteArray() << true;
        QTest::newRow("mark twice: the second is text")
            << QByteArray("\xef\xbb\xbf\xef\xbb\xbf") << QByteArray("\xef\xbb\xbf") << true;
        QTest::newRow("mark not at the start stays")
            << QByteArray("1\n\xef\xbb\xbf") << QByteArray("1\n\xef\xbb\xbf") << true;
        QTest::newRow("Windows-1252")
            << QByteArray("Ren\xe9\n") << QByteArray("Ren\xe9\n") << false;
        QTest::newRow("invalid UTF-8 after a mark: code page, mark dropped")
            << QByteArray("\xef\xbb\xbf"
                          "Ren\xe9")
            << QByteArray("Ren\xe9") << false;
        QTest::newRow("one bad byte in a UTF-8 file decides for the file")
            << QByteArray("Z\xc3\xb6\nRen\xe9") << QByteArray("Z\xc3\xb6\nRen\xe9") << false;
        QTest::newRow("overlong form") << QByteArray("\xc0\xaf") << QByteArray("\xc0\xaf") << false;
        QTest::newRow("surrogate")
            << QByteArray("\xed\xa0\x80") << QByteArray("\xed\xa0\x80") << false;
        QTest::newRow("sequence cut at the end")
            << QByteArray("Z\xc3") << QByteArray("Z\xc3") << false;
        // Nothing behind a NUL becomes a line, so it does not decide either.
        QTest::newRow("invalid bytes behind a NUL")
            << QByteArray("Z\xc3\xb6\0\xff", 5) << QByteArray("Z\xc3\xb6\0\xff", 5) << true;
    }
    void choosePerFile() {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, text);
        QFETCH(bool, utf8);
        FileText how;
        QCOMPARE(how.take(file).toByteArray(), text);
        QCOMPARE(how.reading() == FileText::Reading::Utf8, utf8);
    }

    void decodesAsTheFileIsRead() {
        FileText how(LegacyCodePage::named(QStringLiteral("windows-1250")));
        QCOMPARE(how.decode("\xe8"), QStringLiteral("č")); // before any file: the code page
        how.take("\xc5\xa0"
                 "a\n");
        QCOMPARE(how.decode("\xc5\xa0"
                            "a"),
                 QStringLiteral("Ša"));
        // Only the mark at the very start of the file goes; a field that
        // starts with U+FEFF keeps it.
        QCOMPARE(how.decode("\xef\xbb\xbf"
                            "a"),
                 QStringLiteral("\ufeffa"));
        how.take("\x8a"
                 "a\n");
        QCOMPARE(how.decode("\x8a"
                            "a"),
                 QStringLiteral("Ša"));
    }
};

QTEST_GUILESS_MAIN(tst_FileText)
#include "tst_filetext.moc"
