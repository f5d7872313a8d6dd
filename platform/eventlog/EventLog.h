#pragma once

#include <QString>

// The operator-facing log of the service: error and information entries,
// one text each, under an event source name.
//
// Where an entry goes, decided afresh for every entry:
//   1. ROSTAVEL_EVENTLOG_FILE set: one line appended to that file
//      ("<ISO time>\t<source>\t<type>\t<text>", line breaks in the text
//      written as "\n"), for tests and unusual installations;
//   2. stderr chosen (foreground runs): "<N>source: text" on stderr;
//   3. otherwise the systemd journal, with SYSLOG_IDENTIFIER = source and
//      the entry type as PRIORITY; if the journal cannot be reached, stderr
//      as in 2.
// Writing an entry never fails outward and never blocks on anyone.
// Callers never pass secrets: the log is readable by operators.
namespace rostavel::eventlog {

enum class EntryType { Error, Warning, Information, Debug };

void ReportEvent(const QString& source, EntryType type, const QString& text);

// Shorthands for the two entry kinds the system writes.
inline void error(const QString& source, const QString& text) {
    ReportEvent(source, EntryType::Error, text);
}
inline void information(const QString& source, const QString& text) {
    ReportEvent(source, EntryType::Information, text);
}

// Sends entries to stderr instead of the journal (the file setting still
// wins). Used by the service's foreground mode.
void useStderr(bool on);

// The file name of the running executable, with extension: the event
// source of entries that the program as a whole writes.
QString executableSource();

// The syslog priority of an entry type (3 error ... 7 debug).
int priorityOf(EntryType type);

} // namespace rostavel::eventlog
