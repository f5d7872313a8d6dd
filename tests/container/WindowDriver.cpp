// Loaded into the installed RostavelConsole with LD_PRELOAD by the container
// test, so that the window under test is the packaged program with the
// packaged libraries: once the window is up, it presses "Start Service" as
// an operator would, prints each message box the window shows
// ("box: <text>") and closes it with OK, prints the buttons' states, and
// ends the program. The program runs offscreen; nothing else of it changes.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

namespace {

QPushButton* button(const char* name) {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* found = window->findChild<QPushButton*>(QLatin1String(name)))
            return found;
    return nullptr;
}

void answerBox() {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        std::printf("box: %s\n", qPrintable(box->text()));
        std::fflush(stdout);
        box->done(QMessageBox::Ok);
    }
}

void pressStart() {
    QPushButton* start = button("btnStart");
    QPushButton* stop = button("btnStop");
    if (!start || !stop) {
        std::printf("no Start Service or Stop Service button\n");
        QCoreApplication::exit(3);
        return;
    }
    std::printf("before: start %d, stop %d\n", start->isEnabled(), stop->isEnabled());
    std::fflush(stdout);
    start->click(); // returns once the window's wait and its message are over
    std::printf("after: start %d, stop %d\n", start->isEnabled(), stop->isEnabled());
    std::fflush(stdout);
    QCoreApplication::quit();
}

// Runs as the application object is made, before the window exists: the
// timers fire once the program's event loop runs with the window shown.
void drive() {
    auto* boxes = new QTimer(QCoreApplication::instance());
    QObject::connect(boxes, &QTimer::timeout, answerBox);
    boxes->start(100);
    QTimer::singleShot(1000, QCoreApplication::instance(), pressStart);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(drive)
