#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// The service process as the fault tests kill it: a child process (the
// test's own program, started again) that runs the real import cycle of a
// module on one folder and database, "Disable Old Employees" on, ticking
// back to back. The test stops, continues or kills it; the next child
// takes up whatever the killed one left.
//
// A test program that uses it starts its main with
//   if (rostavel::test::isChildImporter()) return rostavel::test::runChildImporter(argc, argv);
namespace rostavel::test {

// The waiting files of a folder (*.csv, *.txt) and its in-progress records.
QStringList waitingFiles(const QString& folder);
QStringList inProgressRecords(const QString& folder);

// The environment of such a child, for a test that starts it in its own
// way (under strace, for one).
QProcessEnvironment childImporterEnvironment(const QString& folder, const QString& connectionString,
                                             const QString& events, int ticks,
                                             const QString& stopAtRow = {});

// One child that runs on while the test stops, continues or kills it. It
// ticks `ticks` times, or (0) until the folder holds neither a waiting file
// nor a record (ending with status 4 when ten ticks did not get there). With
// `stopAtRow` ("MyNo|FirstName", or "MyNo|" for any first name) it stops
// itself when it writes that row (RowHold.h), where the test aims its blow.
class ChildImporter {
public:
    ChildImporter(const QString& folder, const QString& connectionString, const QString& events,
                  int ticks, const QString& stopAtRow = {});
    ~ChildImporter();
    ChildImporter(const ChildImporter&) = delete;
    ChildImporter& operator=(const ChildImporter&) = delete;

    qint64 pid() const { return m_process.processId(); }
    // Kills it and waits until it is gone.
    void kill();
    // Waits for its end: true when it ended by itself with status 0.
    bool finished();
    // Waits until it stops itself at its row (true) or ends (false).
    bool waitStopped();
    // True while it has not ended.
    bool running();
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
};

// True in a child started by ChildImporter; its main then runs the child.
bool isChildImporter();
int runChildImporter(int argc, char** argv);

} // namespace rostavel::test
