#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <algorithm>
#include <array>
#include <initializer_list>

// The settings that the service's environment carries (the ROSTAVEL_*
// variables), read once when a program starts and handed down from there:
// no module below the programs reads the environment itself. /install
// carries the same list into the unit, so a setting the service reads is
// never one that the registered service would not see.
//
// Each value is kept as the environment holds it (bytes; null when unset),
// and whoever owns the setting reads it: the code page, the import limits
// and whole-file import in the service module, the event log's file, the
// service manager's scope, the key store's root and the SQL Server driver
// in the platform modules the programs configure at start.
namespace rostavel {

struct EnvironmentSettings {
    QByteArray codePage;         // ROSTAVEL_CODEPAGE: legacy code page of import files
    QByteArray maxFileMb;        // ROSTAVEL_MAX_FILE_MB: the largest import file
    QByteArray settleSeconds;    // ROSTAVEL_SETTLE_SECONDS: settle time where leases fail
    QByteArray maxDeactivations; // ROSTAVEL_MAX_DEACTIVATIONS: the deactivation guard
    QByteArray wholeFile;        // ROSTAVEL_WHOLE_FILE: "0" keeps files on the line path
    QByteArray eventLogFile;     // ROSTAVEL_EVENTLOG_FILE: the event log's file sink
    QByteArray serviceScope;     // ROSTAVEL_SERVICE_SCOPE: "system" or "user" manager
    QByteArray registryRoot;     // ROSTAVEL_REGISTRY_ROOT: the key store's folder
    QByteArray sqlServerDriver;  // ROSTAVEL_SQLSERVER_DRIVER: ODBC driver of a host name

    // The settings as this process's environment holds them now: all of
    // them (the service), or only those named (a program that uses no
    // others, such as the window).
    static EnvironmentSettings fromEnvironment();
    static EnvironmentSettings
    fromEnvironment(std::initializer_list<QByteArray EnvironmentSettings::*> only);
};

// Every setting: its variable and where the struct holds it. The one list
// that both the reading above and /install's carrying into the unit go by.
struct EnvironmentVariable {
    const char* name;
    QByteArray EnvironmentSettings::*value;
};
inline constexpr std::array<EnvironmentVariable, 9> kEnvironmentVariables{{
    {"ROSTAVEL_CODEPAGE", &EnvironmentSettings::codePage},
    {"ROSTAVEL_MAX_FILE_MB", &EnvironmentSettings::maxFileMb},
    {"ROSTAVEL_SETTLE_SECONDS", &EnvironmentSettings::settleSeconds},
    {"ROSTAVEL_MAX_DEACTIVATIONS", &EnvironmentSettings::maxDeactivations},
    {"ROSTAVEL_WHOLE_FILE", &EnvironmentSettings::wholeFile},
    {"ROSTAVEL_EVENTLOG_FILE", &EnvironmentSettings::eventLogFile},
    {"ROSTAVEL_SERVICE_SCOPE", &EnvironmentSettings::serviceScope},
    {"ROSTAVEL_REGISTRY_ROOT", &EnvironmentSettings::registryRoot},
    {"ROSTAVEL_SQLSERVER_DRIVER", &EnvironmentSettings::sqlServerDriver},
}};

inline EnvironmentSettings EnvironmentSettings::fromEnvironment(
    std::initializer_list<QByteArray EnvironmentSettings::*> only) {
    EnvironmentSettings settings;
    for (const EnvironmentVariable& v : kEnvironmentVariables)
        if (std::find(only.begin(), only.end(), v.value) != only.end())
            settings.*v.value = qgetenv(v.name);
    return settings;
}

inline EnvironmentSettings EnvironmentSettings::fromEnvironment() {
    EnvironmentSettings settings;
    for (const EnvironmentVariable& v : kEnvironmentVariables)
        settings.*v.value = qgetenv(v.name);
    return settings;
}

// "NAME=value" for every setting that is set (empty counts as set, as the
// environment has it): what /install carries into the unit.
inline QStringList environmentEntries(const EnvironmentSettings& settings) {
    QStringList entries;
    for (const EnvironmentVariable& v : kEnvironmentVariables)
        if (!(settings.*v.value).isNull())
            entries << QString::fromLatin1(v.name) + QLatin1Char('=') +
                           QString::fromLocal8Bit(settings.*v.value);
    return entries;
}

} // namespace rostavel
