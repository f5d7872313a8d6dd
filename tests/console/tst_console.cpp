// The operator's window, driven as an operator drives it: controls found by
// name, clicked and typed into, its dialogs answered; paths.ini is a real
// file in a temporary folder that stands in for the executable's folder.
#include "console/Dialogs.h"
#include "console/TForm1.h"
#include "console/TabcDirectoryEdit.h"
#include "platform/process/ExecutableDir.h"
#include "platform/profile/ProfileFile.h"
#include "tests/console/ConsoleTestSupport.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFontInfo>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QToolButton>

using rostavel::console::TabcDirectoryEdit;
using rostavel::console::TForm1;
using rostavel::test::DialogAnswers;
using rostavel::test::readFile;
using rostavel::test::ShownDialog;
using rostavel::test::UnwritableFolder;
using rostavel::test::writeFile;

namespace {

// A temporary folder that the window takes for its executable's folder.
class ConsoleFolder {
public:
    // The override must be in place before a TForm1 is built, because the constructor already
    // loads paths.ini from this folder. Tests therefore declare the ConsoleFolder first, which
    // also destroys it last, after the window.
    ConsoleFolder() { rostavel::process::overrideExecutableDir(m_dir.path()); }
    ~ConsoleFolder() { rostavel::process::overrideExecutableDir({}); }

    QString path() const { return m_dir.path(); }
    QString ini() const { return m_dir.file(QStringLiteral("paths.ini")); }
    // A real folder inside it, made on first use.
    QString folder(const QString& name) const {
        // mkpath() also succeeds for a folder that exists, so repeated calls are harmless.
        // cleanPath() drops a trailing slash: "first/" comes back as ".../first", the form in
        // which the window is expected to show it.
        QDir(m_dir.path()).mkpath(name);
        return QDir::cleanPath(m_dir.file(name));
    }
    // Opens the file anew on every call, so a test sees what was really written and not what a
    // control holds. The default "<missing>" tells an absent key from one that is present but
    // empty, which reads as "".
    QByteArray value(const char* key) const {
        return rostavel::profile::TIniFile(ini()).ReadString("Tavrella", key, "<missing>");
    }

private:
    rostavel::test::TempDir m_dir;
};

// Pixels of two pictures of one size whose colour differs by more than
// `threshold` in any channel.
int differingPixels(const QImage& a, const QImage& b, int threshold) {
    // A pixel counts once however many channels differ, and a difference equal to the threshold
    // does not count: with 32, red 100 against 132 passes and 100 against 133 is counted. The
    // bounds come from the first picture alone, so the caller compares the sizes beforehand.
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        // Reading a line as QRgb values needs 32 bits a pixel, which is why the caller converts
        // both pictures to Format_RGB32.
        const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            if (std::abs(qRed(p[x]) - qRed(q[x])) > threshold ||
                std::abs(qGreen(p[x]) - qGreen(q[x])) > threshold ||
                std::abs(qBlue(p[x]) - qBlue(q[x])) > threshold)
                ++count;
    }
    return count;
}

TabcDirectoryEdit* folderBox(TForm1& form) {
    return form.findChild<TabcDirectoryEdit*>(QStringLiteral("abcDirectoryEdit1"));
}
QToolButton* browseButton(TForm1& form) {
    // The button is a child of the edit box itself, so the search starts there and not at the
    // form.
    return folderBox(form)->findChild<QToolButton*>(QStringLiteral("button"));
}
QCheckBox* checkBox(TForm1& form) {
    return form.findChild<QCheckBox*>(QStringLiteral("chbDisable"));
}
QPushButton* button(TForm1& form, const char* name) {
    return form.findChild<QPushButton*>(QLatin1String(name));
}

QString expectedTitle() {
    // Worked out at the moment of the call, so it follows the folder override then in force, just
    // as the window's message boxes are expected to.
    return rostavel::console::programTitle(rostavel::process::executablePath());
}

// Key events and setFocus() depend on an active window, so tests that type or move the focus call
// this instead of a plain show().
void showAndActivate(TForm1& form) {
    form.show();
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form, rostavel::test::kNoLimitMs));
}

} // namespace

// Tests that open a window build their locals in one order: the folder, then any paths.ini, then
// the dialog answers, then the form. The constructor of TForm1 reads the settings, may write them
// back and may open an error box, so the file and the answers have to be ready by then.
// Destruction runs in reverse, so the form is gone before the answers and the folder override are.
class TestConsole : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs init() before every test function and every data row. It has to be set here
    // because QtTest forgets such a filter when the test function ends.
    void init() {
        // A handler that the form description names but TForm1 lacks would
        // only show as this warning.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("QObject::connect")));
    }

    void programTitleRule_data() {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("title");
        // The rows fix the rule for the title: take the file name up to its first full stop, keep
        // the first letter as it is and lower the rest. "RostavelConsole.bin.old" is cut to
        // "RostavelConsole" and becomes "Rostavelconsole"; "rOSTAVEL" becomes "rostavel", its
        // small first letter untouched.
        QTest::newRow("console") << "/opt/rostavel/RostavelConsole"
                                 << "Rostavelconsole";
        QTest::newRow("cut at first full stop") << "/x/RostavelConsole.bin.old"
                                                << "Rostavelconsole";
        QTest::newRow("first letter kept") << "/x/rOSTAVEL"
                                           << "rostavel";
    }
    void programTitleRule() {
        QFETCH(QString, executable);
        QFETCH(QString, title);
        QCOMPARE(rostavel::console::programTitle(executable), title);
    }

    void windowLooksAsDesigned() {
        ConsoleFolder dir;
        DialogAnswers answers;
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form, rostavel::test::kNoLimitMs));

        // The caption of the window is a fixed text, unlike the titles of its message boxes, which
        // follow the name of the executable.
        QCOMPARE(form.windowTitle(), QStringLiteral("Rostavel"));
        QCOMPARE(form.size(), QSize(373, 264));
        // Equal minimum and maximum sizes are what keep the operator from resizing the window.
        QCOMPARE(form.minimumSize(), QSize(373, 264));
        QCOMPARE(form.maximumSize(), QSize(373, 264));
        QCOMPARE(form.pos(), QPoint(0, 0));
        const Qt::WindowFlags flags = form.windowFlags();
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(flags & Qt::WindowSystemMenuHint);
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QCOMPARE(form.backgroundRole(), QPalette::Button);
        QCOMPARE(form.font().family(), QStringLiteral("Tahoma"));
        QCOMPARE(form.font().pointSize(), 8);

        struct Control {
            const char* name;
            QRect geometry;
            QString caption;
        };
        // Positions are relative to the parent widget. The three service buttons sit in GroupBox3,
        // so btnStart at (17, 23) lies at (40 + 17, 121 + 23) = (57, 144) in the window. The
        // parent check further down belongs to these numbers: the same rectangle under another
        // parent would be another place.
        const Control controls[] = {
            {"Label2", {40, 24, 71, 13}, "Employee Path"},
            {"abcDirectoryEdit1", {40, 40, 299, 21}, ""},
            {"chbDisable", {40, 83, 161, 17}, "Disable Old Employees"},
            {"GroupBox3", {40, 121, 299, 64}, "Service "},
            {"btnStart", {17, 23, 75, 25}, "Start Service"},
            {"btnStop", {208, 23, 75, 25}, "Stop Service"},
            {"btnInstall", {113, 47, 75, 25}, "Install Service"},
            {"BitBtn1", {153, 216, 75, 25}, "&Close"},
        };
        for (const Control& c : controls) {
            auto* w = form.findChild<QWidget*>(QLatin1String(c.name));
            QVERIFY2(w, c.name);
            if (qobject_cast<QLabel*>(w)) {
                // The label may grow to its text, where Tahoma's stand-in is wider.
                QCOMPARE(w->pos(), c.geometry.topLeft());
                QCOMPARE(w->height(), c.geometry.height());
                QCOMPARE(w->width(), std::max(c.geometry.width(), w->sizeHint().width()));
            } else {
                QCOMPARE(w->geometry(), c.geometry);
            }
            // Each kind of widget keeps its caption under a different property, so the type
            // decides which one is read. The folder box counts as a line edit and must be empty
            // here, because this test writes no paths.ini.
            QString caption;
            if (auto* label = qobject_cast<QLabel*>(w))
                caption = label->text();
            else if (auto* b = qobject_cast<QAbstractButton*>(w))
                caption = b->text();
            else if (auto* g = qobject_cast<QGroupBox*>(w))
                caption = g->title();
            else if (auto* e = qobject_cast<QLineEdit*>(w))
                caption = e->text();
            QCOMPARE(caption, c.caption);
            QCOMPARE(w->font().family(), QStringLiteral("Tahoma"));
        }
        auto* group = form.findChild<QGroupBox*>(QStringLiteral("GroupBox3"));
        for (const char* name : {"btnStart", "btnStop", "btnInstall"})
            QCOMPARE(button(form, name)->parentWidget(), group);

        QVERIFY(button(form, "btnStart")->isEnabled());
        QVERIFY(button(form, "btnStop")->isEnabled());
        // A child of a hidden window reports itself invisible as well, so this check only says
        // something about the button because the form has been shown.
        QVERIFY(!button(form, "btnInstall")->isVisible());
        QPushButton* close = button(form, "BitBtn1");
        // With either property set, Enter could press Close from another control; closing() tests
        // the behaviour that depends on this.
        QVERIFY(!close->isDefault());
        QVERIFY(!close->autoDefault());
        QVERIFY(!close->icon().isNull());
        QVERIFY(!checkBox(form)->isTristate());

        // The "..." button: as wide as a vertical scroll bar, at the box's
        // right end, never a Tab stop.
        TabcDirectoryEdit* box = folderBox(form);
        QToolButton* dots = browseButton(form);
        QVERIFY(box->isReadOnly());
        QCOMPARE(dots->text(), QStringLiteral("..."));
        QCOMPARE(dots->width(), box->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
        // QRect::right() is the last column inside the rectangle. For a box 299 pixels wide the
        // button must therefore end between columns 295 and 298, which leaves room for a frame but
        // not for a gap.
        QVERIFY(dots->geometry().right() < box->width());
        QVERIFY(dots->geometry().right() >= box->width() - 4);
        QCOMPARE(dots->focusPolicy(), Qt::NoFocus);

        // The font drawn is the one fontconfig picks for Tahoma at 8 points;
        // where Tahoma itself is missing, fonts-dejavu-core gives DejaVu Sans.
        const QFontInfo used(form.font());
        QVERIFY2(used.family() == QLatin1String("Tahoma") ||
                     used.family() == QLatin1String("DejaVu Sans"),
                 qPrintable(used.family()));
        QCOMPARE(used.pointSize(), 8);
        QVERIFY(!used.bold() && !used.italic());
        // Checks the resolved font of every listed control as well, since a control could name
        // Tahoma and still be drawn with another family or size than the form.
        for (const Control& c : controls) {
            const QFontInfo info(form.findChild<QWidget*>(QLatin1String(c.name))->font());
            QCOMPARE(info.family(), used.family());
            QCOMPARE(info.pointSize(), 8);
        }

        // The picture of the window against the reference drawn with DejaVu
        // Sans on the offscreen platform: a few pixels may differ (a caret,
        // an anti-aliasing step), a moved or restyled control may not.
        const QImage shot = form.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QString reference = QStringLiteral(ROSTAVEL_CONSOLE_REFERENCE_PICTURE);
        // In update mode the new picture replaces the reference and nothing is compared. The run
        // then ends as skipped, or as failed in CI, so that a forgotten variable cannot pass there
        // for a successful comparison.
        if (qEnvironmentVariableIsSet("ROSTAVEL_UPDATE_REFERENCE_PICTURES")) {
            QVERIFY(shot.save(reference));
            if (rostavel::test::inCi())
                QFAIL("ROSTAVEL_UPDATE_REFERENCE_PICTURES is set: the picture was written, not "
                      "compared");
            QSKIP("reference picture written");
        }
        // Glyphs of another font would differ all over the window, so the comparison is given up:
        // a skip on a developer's machine, a failure in CI, where the right font is required.
        if (used.family() != QLatin1String("DejaVu Sans")) {
            if (rostavel::test::inCi())
                QFAIL("the reference picture is drawn with DejaVu Sans (fonts-dejavu-core)");
            QSKIP("the reference picture is drawn with DejaVu Sans");
        }
        const QImage expected = QImage(reference).convertToFormat(QImage::Format_RGB32);
        // QImage gives a null image for a file it cannot load, so a missing reference fails here
        // under its own path.
        QVERIFY2(!expected.isNull(), qPrintable(reference));
        const QString failedPicture =
            QStringLiteral(ROSTAVEL_CONSOLE_PICTURE_DIR) + QStringLiteral("/console-window.png");
        // Sizes come first because the pixel count walks both pictures with one set of bounds. The
        // message also saves the picture for inspection and leaves out the path if saving fails.
        QVERIFY2(shot.size() == expected.size(),
                 qPrintable(QStringLiteral("%1x%2, reference %3x%4; see %5")
                                .arg(shot.width())
                                .arg(shot.height())
                                .arg(expected.width())
                                .arg(expected.height())
                                .arg(shot.save(failedPicture) ? failedPicture : QString())));
        const int differing = differingPixels(shot, expected, 32);
        // For a picture of 373 by 264 this is 98472 / 200, rounded down to 492 pixels.
        const int allowed = shot.width() * shot.height() / 200; // 0.5 %
        QVERIFY2(differing <= allowed,
                 qPrintable(QStringLiteral("%1 pixels differ from the reference (at most %2); "
                                           "see %3")
                                .arg(differing)
                                .arg(allowed)
                                .arg(shot.save(failedPicture) ? failedPicture : QString())));
        QVERIFY(answers.shown().empty());
    }

    // What the window shows for a paths.ini, and what the file holds once
    // the window has opened. Where nothing may be written, the window opens
    // on a folder it cannot write to, so any write would show an error.
    void opensWithSettings_data() {
        // A null array and an empty one are different here: isNull() in the test decides whether a
        // file is created at all.
        QTest::addColumn<QByteArray>("ini"); // null: no file
        QTest::addColumn<QByteArray>("shownPath");
        QTest::addColumn<bool>("ticked");
        QTest::addColumn<QByteArray>("pathAfter");
        QTest::addColumn<QByteArray>("flagAfter");
        QTest::addColumn<bool>("writesNothing");

        const QByteArray none("<missing>");
        QTest::newRow("no file") << QByteArray() << QByteArray() << false << none << none << true;
        // A stored path and a set flag are both written back while the window opens, even though
        // their values stay the same, so this row cannot claim that nothing is written.
        QTest::newRow("path and 1") << QByteArray("[Tavrella]\nPath=/srv/import\nDisableEmp=1\n")
                                    << QByteArray("/srv/import") << true
                                    << QByteArray("/srv/import") << QByteArray("1") << false;
        // The flag rows show how the text is read. "1", "2" and "0x10" tick the box, and the
        // write-back then turns the text into "1". "0", an empty value and "yes" leave it clear,
        // and the file keeps the text it had.
        QTest::newRow("0") << QByteArray("[Tavrella]\nDisableEmp=0\n") << QByteArray() << false
                           << none << QByteArray("0") << true;
        QTest::newRow("flag missing") << QByteArray("[Paths]\nSERVER=db01\n[Tavrella]\n")
                                      << QByteArray() << false << none << none << true;
        QTest::newRow("flag empty") << QByteArray("[Tavrella]\nDisableEmp=\n") << QByteArray()
                                    << false << none << QByteArray("") << true;
        QTest::newRow("yes") << QByteArray("[Tavrella]\nDisableEmp=yes\n") << QByteArray() << false
                             << none << QByteArray("yes") << true;
        QTest::newRow("2") << QByteArray("[Tavrella]\nDisableEmp=2\n") << QByteArray() << true
                           << none << QByteArray("1") << false;
        QTest::newRow("0x10") << QByteArray("[Tavrella]\nDisableEmp=0x10\n") << QByteArray() << true
                              << none << QByteArray("1") << false;
        // 8-bit text that is not UTF-8 goes back to the file byte for byte.
        QTest::newRow("8-bit path") << QByteArray("[tavrella]\npath=/srv/M\xfcller\xe9\n")
                                    << QByteArray("/srv/M\xfcller\xe9") << false
                                    << QByteArray("/srv/M\xfcller\xe9") << none << false;
    }
    void opensWithSettings() {
        QFETCH(QByteArray, ini);
        QFETCH(QByteArray, shownPath);
        QFETCH(bool, ticked);
        QFETCH(QByteArray, pathAfter);
        QFETCH(QByteArray, flagAfter);
        QFETCH(bool, writesNothing);

        ConsoleFolder dir;
        if (!ini.isNull())
            writeFile(dir.ini(), ini);
        DialogAnswers answers;
        // Optional, so that only the rows that expect no write get the guard. It must stand before
        // the form is built and is dropped straight afterwards, which gives the process its rights
        // back before the results are checked.
        std::optional<UnwritableFolder> guard;
        if (writesNothing)
            guard.emplace(dir.path());
        TForm1 form;
        guard.reset();

        // This is what proves that nothing was written under the guard: a write attempt would have
        // failed and left an error box in the list.
        QVERIFY(answers.shown().empty());
        // path() holds the bytes as they stand in the file, while text() is their decoded form for
        // display. The 8-bit row needs the two apart, because decoding and encoding again might
        // not give the same bytes back.
        QCOMPARE(folderBox(form)->path(), shownPath);
        QCOMPARE(folderBox(form)->text(), QFile::decodeName(shownPath));
        QCOMPARE(checkBox(form)->isChecked(), ticked);
        QCOMPARE(dir.value("Path"), pathAfter);
        QCOMPARE(dir.value("DisableEmp"), flagAfter);
        if (writesNothing)
            QCOMPARE(readFile(dir.ini()), ini);
    }

    void choosingFolders() {
        ConsoleFolder dir;
        DialogAnswers answers;
        TForm1 form;
        showAndActivate(form);
        TabcDirectoryEdit* box = folderBox(form);
        QSignalSpy changes(box, &TabcDirectoryEdit::Change);

        // A left click released on the button; the first chooser opens at
        // the current folder, and the first folder creates paths.ini.
        const QString first = dir.folder(QStringLiteral("first/"));
        // The answer is queued before the click because the chooser is answered while the click is
        // still being handled. It ends in a slash on purpose: the box and the file must hold the
        // folder without it.
        answers.chooseNext(first + QLatin1Char('/'));
        QTest::mouseClick(browseButton(form), Qt::LeftButton);
        QCOMPARE(answers.choosers().size(), 1u);
        // With no folder set yet, the chooser falls back to the current directory of the process.
        QCOMPARE(answers.choosers()[0].startFolder, QDir::currentPath());
        QVERIFY(answers.choosers()[0].windowVisible);
        QCOMPARE(box->text(), first);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(dir.value("Path"), QFile::encodeName(first));
        // Choosing a folder writes its own key only; the flag must not appear in the new file as a
        // side effect.
        QCOMPARE(dir.value("DisableEmp"), QByteArray("<missing>"));

        // Enter in the box; the chooser opens at the folder confirmed last.
        box->setFocus();
        // The root folder is the edge case for dropping a trailing slash: "/" has to stay "/" and
        // not become empty.
        answers.chooseNext(QStringLiteral("/"));
        QTest::keyClick(box, Qt::Key_Return);
        QCOMPARE(answers.choosers().size(), 2u);
        QCOMPARE(answers.choosers()[1].startFolder, first);
        QCOMPARE(box->text(), QStringLiteral("/"));
        QCOMPARE(dir.value("Path"), QByteArray("/"));

        // Other buttons and keys open nothing.
        QTest::mouseClick(browseButton(form), Qt::RightButton);
        // No answer is queued at this point, so a chooser opened by mistake would fail the test by
        // itself, besides raising the count.
        QTest::keyClick(box, Qt::Key_Space);
        QCOMPARE(answers.choosers().size(), 2u);
        QVERIFY(form.isVisible());
        QVERIFY(answers.messages().empty());
    }

    void confirmingShownFolderOrCancellingWritesNothing() {
        ConsoleFolder dir;
        const QString shown = dir.folder(QStringLiteral("in"));
        writeFile(dir.ini(), "[Tavrella]\nPath=" + QFile::encodeName(shown) + "\n");
        DialogAnswers answers;
        TForm1 form;
        showAndActivate(form);
        QCOMPARE(folderBox(form)->text(), shown);
        QSignalSpy changes(folderBox(form), &TabcDirectoryEdit::Change);
        // Any write from here on would make the file again.
        QVERIFY(QFile::remove(dir.ini()));

        // Confirming the folder already shown is not a change, so it must raise no signal and
        // write nothing, exactly like the cancelled chooser that follows.
        answers.chooseNext(shown);
        QTest::mouseClick(browseButton(form), Qt::LeftButton);
        answers.chooseNext(std::nullopt);
        QTest::mouseClick(browseButton(form), Qt::LeftButton);

        // Shows that both clicks really opened a chooser; otherwise the missing file below would
        // prove nothing.
        QCOMPARE(answers.choosers().size(), 2u);
        QCOMPARE(answers.choosers()[1].startFolder, shown);
        QCOMPARE(folderBox(form)->text(), shown);
        QCOMPARE(changes.size(), 0);
        QVERIFY(!QFile::exists(dir.ini()));
    }

    // The change event fires once for each new folder, compared exactly,
    // also when the program sets it.
    void changeComparesExactly() {
        ConsoleFolder dir;
        DialogAnswers answers;
        TForm1 form;
        TabcDirectoryEdit* box = folderBox(form);
        QSignalSpy changes(box, &TabcDirectoryEdit::Change);
        // Three calls give two signals. The box starts empty, so "/data/Import" is new;
        // "/data/import" differs in one letter's case and is new again; the third call repeats it
        // exactly and stays silent.
        box->setFolder(QStringLiteral("/data/Import"));
        box->setFolder(QStringLiteral("/data/import"));
        box->setFolder(QStringLiteral("/data/import"));
        QCOMPARE(changes.size(), 2);
        QCOMPARE(dir.value("Path"), QByteArray("/data/import"));
    }

    void folderBoxIsReadOnly() {
        ConsoleFolder dir;
        writeFile(dir.ini(), "[Tavrella]\nPath=/srv/import\n");
        DialogAnswers answers;
        TForm1 form;
        showAndActivate(form);
        TabcDirectoryEdit* box = folderBox(form);
        box->setFocus();
        // Attached after loading, so the signal count covers only what the keys below do.
        QSignalSpy changes(box, &TabcDirectoryEdit::Change);
        // Gives Ctrl+V something to paste, and differs from the box's text, so the final clipboard
        // check can only succeed if Ctrl+C really copied.
        QApplication::clipboard()->setText(QStringLiteral("/pasted"));

        QTest::keyClicks(box, QStringLiteral("xyz"));
        QTest::keyClick(box, Qt::Key_End);
        QTest::keyClick(box, Qt::Key_Backspace);
        QTest::keyClick(box, Qt::Key_Home);
        QTest::keyClick(box, Qt::Key_Delete);
        QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(box, Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(box->text(), QStringLiteral("/srv/import"));
        QCOMPARE(changes.size(), 0);

        // Selecting and copying work.
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("/srv/import"));
    }

    void checkBoxWritesEachState_data() {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QByteArray>("afterFirst");
        QTest::addColumn<QByteArray>("afterSecond");
        // Without a file the box starts clear, so the first toggle writes "1" and the second "0".
        // The other row starts ticked and runs through the same states the other way round.
        QTest::newRow("from clear") << QByteArray() << QByteArray("1") << QByteArray("0");
        QTest::newRow("from ticked")
            << QByteArray("[Tavrella]\nDisableEmp=1\n") << QByteArray("0") << QByteArray("1");
    }
    void checkBoxWritesEachState() {
        QFETCH(QByteArray, ini);
        QFETCH(QByteArray, afterFirst);
        QFETCH(QByteArray, afterSecond);
        ConsoleFolder dir;
        if (!ini.isNull())
            writeFile(dir.ini(), ini);
        DialogAnswers answers;
        TForm1 form;
        showAndActivate(form);
        QCheckBox* check = checkBox(form);

        // The first toggle comes from the mouse and the second from the Space key, so both ways of
        // operating the box are shown to reach the file.
        QTest::mouseClick(check, Qt::LeftButton);
        QCOMPARE(dir.value("DisableEmp"), afterFirst);
        check->setFocus();
        QTest::keyClick(check, Qt::Key_Space);
        QCOMPARE(dir.value("DisableEmp"), afterSecond);
        // Setting the state it already has writes nothing.
        QVERIFY(QFile::remove(dir.ini()));
        // With the file removed, any write would create it again, so its absence afterwards shows
        // that nothing was saved.
        check->setChecked(check->isChecked());
        QVERIFY(!QFile::exists(dir.ini()));
        QVERIFY(answers.messages().empty());
    }

    void unwritableWhileOpen() {
        ConsoleFolder dir;
        const QString oldFolder = dir.folder(QStringLiteral("old"));
        const QString newFolder = dir.folder(QStringLiteral("new"));
        const QByteArray ini =
            "[Tavrella]\nPath=" + QFile::encodeName(oldFolder) + "\nDisableEmp=0\n";
        writeFile(dir.ini(), ini);
        DialogAnswers answers;
        TForm1 form;
        showAndActivate(form);
        const QString error = QStringLiteral("Unable to write to %1.").arg(dir.ini());
        {
            // Created only after the window has opened, because loading writes the stored path
            // back and would already have failed. The block ends before the checks, so the later
            // writes find the folder writable again.
            UnwritableFolder guard(dir.path());
            answers.chooseNext(newFolder);
            QTest::mouseClick(browseButton(form), Qt::LeftButton);
            QTest::mouseClick(checkBox(form), Qt::LeftButton);
        }
        const std::vector<ShownDialog> errors = answers.messages();
        // One error for the folder and one for the check box. The chooser was also recorded, but
        // messages() leaves it out.
        QCOMPARE(errors.size(), 2u);
        for (const ShownDialog& shown : errors) {
            QCOMPARE(shown.text, error);
            QCOMPARE(shown.icon, QMessageBox::Critical);
            QCOMPARE(shown.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
            QCOMPARE(shown.title, expectedTitle());
            QVERIFY(shown.windowVisible);
        }
        // The controls keep their new values, the file its old ones.
        QCOMPARE(folderBox(form)->text(), newFolder);
        QVERIFY(checkBox(form)->isChecked());
        // A byte comparison of the whole file also rules out a partial write, which looking up
        // single keys could miss.
        QCOMPARE(readFile(dir.ini()), ini);

        // The window stays usable.
        QVERIFY(form.isVisible());
        answers.chooseNext(oldFolder);
        QTest::mouseClick(browseButton(form), Qt::LeftButton);
        QCOMPARE(dir.value("Path"), QFile::encodeName(oldFolder));
        // The failed click left the box ticked, so this one clears it and stores "0".
        QTest::mouseClick(checkBox(form), Qt::LeftButton);
        QCOMPARE(dir.value("DisableEmp"), QByteArray("0"));
        QCOMPARE(answers.messages().size(), 2u);
    }

    // A write-back that fails while the window opens is shown before the
    // window and skips the rest of the loading.
    void unwritableWhileOpening_data() {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QByteArray>("shownPath");
        QTest::addColumn<bool>("ticked");
        // Path is written back before the flag is read. When that write fails, loading stops
        // there, and the box stays clear although the file says DisableEmp=1.
        QTest::newRow("path fails, flag not loaded")
            << QByteArray("[Tavrella]\nPath=/srv/import\nDisableEmp=1\n")
            << QByteArray("/srv/import") << false;
        // There is no Path here, so nothing fails until the flag. The box is ticked first and
        // written back afterwards, so the tick remains when the write fails.
        QTest::newRow("flag fails, box keeps it")
            << QByteArray("[Tavrella]\nDisableEmp=1\n") << QByteArray() << true;
    }
    void unwritableWhileOpening() {
        QFETCH(QByteArray, ini);
        QFETCH(QByteArray, shownPath);
        QFETCH(bool, ticked);
        ConsoleFolder dir;
        writeFile(dir.ini(), ini);
        DialogAnswers answers;
        // Optional, so that the form can be built inside the guarded block and still live on after
        // it.
        std::optional<TForm1> form;
        {
            UnwritableFolder guard(dir.path());
            form.emplace();
        }
        // Exactly one message even in the row with two settings to write back, because the first
        // failure ends the loading.
        QCOMPARE(answers.messages().size(), 1u);
        const ShownDialog shown = answers.messages()[0]; // a copy: messages() returns a new list
        QCOMPARE(shown.text, QStringLiteral("Unable to write to %1.").arg(dir.ini()));
        QCOMPARE(shown.icon, QMessageBox::Critical);
        QCOMPARE(shown.title, expectedTitle());
        // The error comes from the constructor, before anything has called show().
        QVERIFY(!shown.windowVisible);

        showAndActivate(*form);
        QCOMPARE(folderBox(*form)->path(), shownPath);
        QCOMPARE(checkBox(*form)->isChecked(), ticked);
        QCOMPARE(readFile(dir.ini()), ini);
    }

    void tabOrder() {
        ConsoleFolder dir;
        DialogAnswers answers;
        TForm1 form;
        showAndActivate(form);
        folderBox(form)->setFocus();
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("abcDirectoryEdit1"));
        // Starting from the folder box, the list ends there again, so it covers the full circle.
        // The hidden btnInstall is passed over, and so is the "..." button, which takes no focus.
        const QStringList order{"chbDisable", "btnStart", "btnStop", "BitBtn1",
                                "abcDirectoryEdit1"};
        for (const QString& next : order) {
            // The key goes to whichever widget has the focus now, so one wrong step also throws
            // off the steps after it.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget()->objectName(), next);
        }
    }

    void closing() {
        ConsoleFolder dir;
        writeFile(dir.ini(), "[Tavrella]\nPath=/srv/import\nDisableEmp=1\n");
        DialogAnswers answers;
        TForm1 form;
        showAndActivate(form);
        // Loading has already written its values back by now. From here on a new file would mean
        // that closing saves something, which the end of the test rules out.
        QVERIFY(QFile::remove(dir.ini()));

        // Neither Enter nor Esc presses the close button.
        checkBox(form)->setFocus();
        QTest::keyClick(checkBox(form), Qt::Key_Return);
        QTest::keyClick(checkBox(form), Qt::Key_Escape);
        QTest::keyClick(&form, Qt::Key_Escape);
        folderBox(form)->setFocus();
        // Enter in the folder box opens the chooser, so it needs an answer; cancelling it must
        // leave the window open as well.
        answers.chooseNext(std::nullopt);
        QTest::keyClick(folderBox(form), Qt::Key_Return);
        QVERIFY(form.isVisible());

        QTest::mouseClick(button(form, "BitBtn1"), Qt::LeftButton);
        QVERIFY(!form.isVisible());

        // Alt+C, the caption's mnemonic, closes too.
        showAndActivate(form);
        QTest::keyClick(&form, Qt::Key_C, Qt::AltModifier);
        // A mnemonic presses the button visibly: the click follows shortly.
        ROSTAVEL_TRY_VERIFY(!form.isVisible());
        QVERIFY(!QFile::exists(dir.ini()));
        QVERIFY(answers.messages().empty());
    }

    // The hidden install action starts the service program beside the
    // window's own with "/install", without waiting for it.
    void installStartsServiceProgram() {
        ConsoleFolder dir;
        const QString received = dir.path() + QStringLiteral("/received");
        const QString program = dir.path() + QStringLiteral("/RostavelService");
        // The script prints its arguments one to a line into a temporary file and then renames it.
        // The test polls for the result, and the rename means it finds either no file or the
        // complete text, never half of it.
        writeFile(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0\".tmp && mv \"$0\".tmp " +
                               QFile::encodeName(received) + "\n");
        // Without the execute bit the script could not be started as a program.
        QVERIFY(
            QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        DialogAnswers answers;
        TForm1 form;
        showAndActivate(form);
        // The button is hidden for the operator; the handler is what it runs.
        QMetaObject::invokeMethod(&form, "btnInstallClick");

        // The handler does not wait for the program, so the result has to be polled for. The exact
        // text also shows that "/install" was the only argument.
        ROSTAVEL_TRY_COMPARE(readFile(received), QByteArray("/install\n"));
        QVERIFY(answers.messages().empty());
        // The busy cursor must be gone once the handler has returned, also when the start
        // succeeds.
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(!button(form, "btnInstall")->isVisible());
    }

    void installWithoutServiceProgram() {
        ConsoleFolder dir;
        // The fresh folder holds no RostavelService, which is the whole setup for this case.
        DialogAnswers answers;
        TForm1 form;
        showAndActivate(form);
        QMetaObject::invokeMethod(&form, "btnInstallClick");

        QCOMPARE(answers.messages().size(), 1u);
        const ShownDialog shown = answers.messages()[0]; // a copy: messages() returns a new list
        QCOMPARE(shown.text, QStringLiteral("Unable to find the service executable to install!"));
        // This box carries no icon, unlike the write errors, which are shown as critical.
        QCOMPARE(shown.icon, QMessageBox::NoIcon);
        QCOMPARE(shown.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(shown.title, expectedTitle());
        // The busy cursor is still on while the message is open and is taken off only afterwards,
        // as the next check shows.
        QVERIFY(shown.busyCursor);
        QVERIFY(!QApplication::overrideCursor());
        // A failed install must leave the other service buttons usable.
        QVERIFY(button(form, "btnStart")->isEnabled());
        QVERIFY(button(form, "btnStop")->isEnabled());
    }
};

QTEST_MAIN(TestConsole)
#include "tst_console.moc"
