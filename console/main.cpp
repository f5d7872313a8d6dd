#include "console/TForm1.h"
#include "platform/managerbus/ManagerBus.h"
#include "shared/EnvironmentSettings.h"

#include <QApplication>
#include <cstdio>
#include <cstring>

namespace {

// The window takes no arguments of its own; these two answer before any
// window (or display) is needed, and every other argument is ignored.
const char kUsage[] =
    "Usage: RostavelConsole [--help | --version]\n"
    "\n"
    "The operators' window of Rostavel: sets the import folder and \"Disable Old\n"
    "Employees\" in paths.ini beside the program, and starts and stops the service\n"
    "Rostavel. It takes no other arguments. See RostavelConsole(1).\n";

} // namespace

int main(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs("RostavelConsole " ROSTAVEL_CONSOLE_VERSION "\n", stdout);
            return 0;
        }
    }
    // The one setting the window uses: which service manager it talks to.
    const auto settings = rostavel::EnvironmentSettings::fromEnvironment(
        {&rostavel::EnvironmentSettings::serviceScope});
    rostavel::managerbus::useScopeName(QString::fromLocal8Bit(settings.serviceScope));
    QApplication app(argc, argv);
    rostavel::console::TForm1 form;
    rostavel::console::Form1 = &form;
    form.show();
    return app.exec();
}
