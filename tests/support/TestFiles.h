#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <csignal>
#include <functional>
#include <limits>

// Files, programs and the test user manager as the tests use them, so that
// each suite does not write its own.
namespace rostavel::test {

// Writes the bytes to a new or truncated file, making its folder first; a
// failure fails the running test.
void writeFile(const QString& path, const QByteArray& bytes);

// Writes the bytes under the name "<path>.part" and renames that to `path`,
// as a producer of import files should, so the file appears whole; a
// failure fails the running test.
void writeWhole(const QString& path, const QByteArray& bytes);

// What readFile gives for a file that cannot be read, where a test must
// tell a missing file from an empty one.
inline const QByteArray kUnreadable = QByteArrayLiteral("<unreadable>");

// The whole content of a file; `ifUnreadable` (empty unless given) when it
// cannot be opened.
QByteArray readFile(const QString& path, const QByteArray& ifUnreadable = {});

// What a program run left: how it ended and its output.
struct ProgramRun {
    int status = -1; // exit status; -1 when it did not start or crashed
    QByteArray out;
    QByteArray err;
    int signal = 0; // the signal that ended it, when one did
};

// The waits below have no limit of their own: each ends on what it waits
// for (the program ended, the condition holds), and only ctest's limit of
// the suite catches a hang, so that no test fails on a slow machine.

// Runs a program to its end, with `input` on its standard input.
ProgramRun runProgram(const QString& program, const QStringList& args,
                      const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                      const QByteArray& input = {});

// Runs a program until `done` holds (asked every 50 ms) or it ends by
// itself. A program still running then gets `stopSignal`, and so do its
// own children (a program run under strace stops with it), and the run
// waits for its end. Without `done`, the same as runProgram.
ProgramRun runUntil(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                    const std::function<bool()>& done, int stopSignal = SIGTERM);

// Asks `condition` until it holds, sleeping `poll` between looks; no events
// are processed. A condition that can no longer come true should say so
// itself (hold once the process it waits on has ended), so that the test
// fails on what it then finds.
void waitFor(const std::function<bool()>& condition,
             std::chrono::microseconds poll = std::chrono::milliseconds(100));

// Processes events until `condition` holds (or the running test has
// failed), for a test that needs the event loop meanwhile.
void waitEvents(const std::function<bool()>& condition);

// For a Qt wait that takes a limit (qWaitForWindowExposed, ...): none that
// a test could reach.
inline constexpr int kNoLimitMs = std::numeric_limits<int>::max();

// systemctl --user with these arguments: its standard output, trimmed.
QString systemctl(const QStringList& args, int* status = nullptr);

// A property of a unit of the test user manager (systemctl show --value).
QString unitProperty(const QString& unit, const QString& name);

// Where the test user manager reads the unit file `unit` from (below
// XDG_CONFIG_HOME, else ~/.config).
QString userUnitFile(const QString& unit);

// True when the process has the file open (one of its /proc/<pid>/fd
// links leads to it).
bool processHoldsFile(qint64 pid, const QString& path);
// True when a process other than this one has the file open (this test's
// own connections to it do not count).
bool anotherProcessHolds(const QString& path);

} // namespace rostavel::test

// QTRY_VERIFY and QTRY_COMPARE with no limit of their own (see waitEvents).
#define ROSTAVEL_TRY_VERIFY(expr)                                                                  \
    do {                                                                                           \
        rostavel::test::waitEvents([&] { return bool(expr); });                                    \
        QVERIFY(expr);                                                                             \
    } while (0)
#define ROSTAVEL_TRY_COMPARE(actual, expected)                                                     \
    do {                                                                                           \
        rostavel::test::waitEvents([&] { return (actual) == (expected); });                        \
        QCOMPARE(actual, expected);                                                                \
    } while (0)
