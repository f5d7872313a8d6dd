#pragma once

#include <QString>

// The service's data at rest: the embedded database holds the staff, the key
// file the database password. An installation that leaves either readable
// by every local user (a database made with the default umask is 0644, and
// SQLite gives its -wal and -shm files the database's mode) shows nothing
// wrong until someone reads it, so the start-up says so.
namespace rostavel {

// The SQLite database file that a connection string opens (its Data Source,
// cleaned as the connection cleans it). Call it only for a connection whose
// backend is SQLite; empty when the string cannot be read.
QString sqliteFileOf(const QString& connectionString);

// One warning entry for each of these whose mode lets every local user read
// it (the other-read bit), naming it and the command that closes it
// ("chmod o-rwx FILE"): the database file (empty: none), its -wal and -shm
// files where they exist, the folder that holds it, and the key file
// (empty: the settings came from paths.ini). A file that cannot be looked
// at is passed over: opening it is what tells whether it can be used.
void warnReadableByAll(const QString& eventSource, const QString& databaseFile,
                       const QString& keyFile);

} // namespace rostavel
