#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Files, programs and the test user manager as the tests use them, so that
// each suite does not write its own.
namespace rostavel::test {

// Writes the bytes to a new or truncated file, making its folder first; a
// failure fails the running test.
void writeFile(const QString& path, const QByteArray& bytes);

// The whole content of a file; empty when it cannot be read.
QByteArray readFile(const QString& path);

struct ProgramRun {
    int status = -1; // exit status; -1 when it did not end normally in time
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end (at most `timeoutMs`), with `input` on its
// standard input.
ProgramRun runProgram(const QString& program, const QStringList& args,
                      const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                      const QByteArray& input = {}, int timeoutMs = 60000);

// systemctl --user with these arguments: its standard output, trimmed.
QString systemctl(const QStringList& args, int* status = nullptr);

// A property of a unit of the test user manager (systemctl show --value).
QString unitProperty(const QString& unit, const QString& name);

// True when the process has the file open (one of its /proc/<pid>/fd
// links leads to it).
bool processHoldsFile(qint64 pid, const QString& path);

} // namespace rostavel::test
