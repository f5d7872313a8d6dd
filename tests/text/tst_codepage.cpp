/*
 * Checks the conversion between code-page bytes and QString in both directions, including a
 * character that has no byte in the page.
 */
#include "platform/text/CodePage.h"

#include <QTest>

using namespace rostavel::text;

class tst_CodePage : public QObject {
    Q_OBJECT
private slots:
    // Every byte survives the way to the database and back.
    void everyByteRoundTrips() {
        QByteArray all;
        // An int counter, since an 8-bit one would wrap after 255 and never end the loop.
        for (int b = 0; b < 256; ++b)
            all.append(char(b));
        // Equality also shows that no two bytes decode to the same text.
        QCOMPARE(toCodePage(fromCodePage(all)), all);
    }

    void decodesWindowsCharacters_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("euro") << QByteArray("\x80") << QString(QChar(0x20AC));
        QTest::newRow("e acute") << QByteArray("Ren\xe9") << QStringLiteral("Ren\u00e9");
        QTest::newRow("undefined 0x81 stays a control")
            << QByteArray("\x81") << QString(QChar(0x81));
        QTest::newRow("curly quotes") << QByteArray("\x93x\x94") << QStringLiteral("\u201cx\u201d");
    }
    void decodesWindowsCharacters() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(fromCodePage(bytes), text);
    }

    void unknownCharacterBecomesQuestionMark() {
        QCOMPARE(toCodePage(QStringLiteral("a\u4e2db")), QByteArray("a?b"));
    }
};

QTEST_GUILESS_MAIN(tst_CodePage)
#include "tst_codepage.moc"
