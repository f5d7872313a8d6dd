#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The operator-facing log of the service: error and information entries,
// one text each, under an event source name.
//
// An entry may carry fields besides its text, for machines that filter
// the log: journal fields such as ROSTAVEL_FILE=staff.csv or MESSAGE_ID.
//
// Where an entry goes, decided afresh for every entry:
//   1. a file chosen (useFile; the programs choose ROSTAVEL_EVENTLOG_FILE's
//      at start): one line appended to that file
//      ("<ISO time>\t<source>\t<type>\t<text>", then "\tNAME=value" per
//      field; a backslash, line break or tab in the text or a value is
//      written as "\\", "\n" or "\t"), for tests and unusual installations;
//   2. stderr chosen (foreground runs): "<N>source: text" on stderr, then
//      one line "<N>source:     NAME=value" per field;
//   3. otherwise the systemd journal, with SYSLOG_IDENTIFIER = source, the
//      entry type as PRIORITY and each field as a journal field; if the
//      journal cannot be reached, stderr as in 2.
// Writing an entry never fails outward and never blocks on anyone.
// Callers never pass secrets: the log is readable by operators.
namespace rostavel::eventlog {

enum class EntryType { Error, Warning, Information, Debug };

// A field of an entry besides its text. The name follows the journal's
// rules (upper-case letters, digits and "_", not starting with "_"); a
// field whose name breaks them is left out. The value is bytes (a file
// name as the file system holds it).
struct Field {
    QByteArray name;
    QByteArray value;
};
using Fields = QList<Field>;

void ReportEvent(const QString& source, EntryType type, const QString& text,
                 const Fields& fields = {});

// Shorthands for the two entry kinds the system writes.
inline void error(const QString& source, const QString& text, const Fields& fields = {}) {
    ReportEvent(source, EntryType::Error, text, fields);
}
inline void information(const QString& source, const QString& text, const Fields& fields = {}) {
    ReportEvent(source, EntryType::Information, text, fields);
}

// Whether a name may be a journal field of an entry.
bool validFieldName(const QByteArray& name);

// Sends entries to the file (bytes of its name) before anywhere else, or
// no longer once empty. The programs call it once at start; tests point it
// at a file of their own and back.
void useFile(const QByteArray& file);
// The file chosen with useFile; empty when none.
QByteArray fileInUse();

// Sends entries to stderr instead of the journal (the file setting still
// wins). Used by the service's foreground mode.
void useStderr(bool on);

// The file name of the running executable, with extension: the event
// source of entries that the program as a whole writes.
QString executableSource();

// The syslog priority of an entry type (3 error ... 7 debug).
int priorityOf(EntryType type);

} // namespace rostavel::eventlog
