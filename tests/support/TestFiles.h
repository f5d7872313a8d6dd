#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <csignal>
#include <functional>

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
    int status = -1; // exit status; -1 when it did not start, crashed or did not end in time
    QByteArray out;
    QByteArray err;
    int signal = 0; // the signal that ended it, when one did
};

// Runs a program to its end (at most `timeoutMs`, then it is killed), with
// `input` on its standard input.
ProgramRun runProgram(const QString& program, const QStringList& args,
                      const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                      const QByteArray& input = {}, int timeoutMs = 60000);

// Runs a program until `done` holds (asked every 50 ms), it ends by itself,
// or `timeoutMs` pass. A program still running then gets `stopSignal`, and
// so do its own children (a program run under strace stops with it); one
// that has not ended 10 s later is killed.
ProgramRun runUntil(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                    const std::function<bool()>& done, int stopSignal = SIGTERM,
                    int timeoutMs = 20000);

// Asks `condition` until it holds (true) or `timeoutMs` pass (false),
// sleeping `pollUs` microseconds between looks; no events are processed.
bool waitFor(const std::function<bool()>& condition, int timeoutMs, int pollUs = 100000);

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
