#include "platform/eventlog/EventLog.h"
#include "platform/excmagic/ExcMagic.h"
#include "platform/profile/ProfileFile.h"
#include "platform/registry/Registry.h"
#include "service/TRostavel.h"
#include "shared/PasswordOffset.h"
#include "shared/SharedNames.h"

#include <sysexits.h>

namespace rostavel {

namespace {
// Exit status of a start without a database server: a configuration
// mistake, so that the service manager shows the unit failed instead of a
// clean stop.
constexpr int kExitNotConfigured = EX_CONFIG;
const QString kNotConfigured = QStringLiteral("no database server is configured");
const QString kKeyUnusable = QStringLiteral("the database key cannot be used");

using namespace names;

// The key that the database settings are provisioned into.
const QString kPathsKey = QString::fromLatin1(kDatabaseKey);
// Default of the [Paths] texts; a SERVER reading this ends the service.
constexpr auto kMissing = "ERROR";

SettingsReading problem(const QString& entry, const QString& reason) {
    SettingsReading reading;
    reading.entry = entry;
    reading.reason = reason;
    return reading;
}

SettingsReading found(const ConnectionSettings& settings) {
    SettingsReading reading;
    reading.settings = settings;
    return reading;
}

// The key is there but cannot be used (it does not parse, a link stands in
// its place): as much a configuration mistake as a key without SERVER.
// paths.ini plays no part, as for an empty key.
SettingsReading keyUnusable(const registry::RegistryError& e) {
    return problem(QStringLiteral("The key \"%1\" cannot be used: %2. Provision it again as "
                                  "root with \"rostavel-provision-key --server NAME --login "
                                  "LOGIN --database DATABASE\" (a key file that does not "
                                  "parse is kept beside it as .bad), then start the service "
                                  "again.")
                       .arg(kPathsKey, e.message()),
                   kKeyUnusable);
}

// Not provisioned (or the key was created just now): nothing to connect to.
// paths.ini plays no part.
SettingsReading keyWithoutServer(const QString& keyFile) {
    return problem(QStringLiteral("No database server is configured: the key \"%1\" (%2) "
                                  "has no SERVER value. Provision it as root with "
                                  "\"rostavel-provision-key --server NAME --login LOGIN "
                                  "--database DATABASE\", then start the service again.")
                       .arg(kPathsKey, keyFile),
                   kNotConfigured);
}

// The same mistake by way of the fallback: the key could not be opened for
// writing, and the file names no server either.
SettingsReading pathsIniWithoutServer() {
    return problem(
        QStringLiteral("No database server is configured: the key \"%1\" cannot be "
                       "opened for reading and writing under %2, and [Paths] SERVER "
                       "of %3 is missing or \"ERROR\". Provision the key as root "
                       "with \"rostavel-provision-key --server NAME --login LOGIN "
                       "--database DATABASE\", then start the service again.")
            .arg(kPathsKey, registry::TRegistry::rootFolder(), profile::settingsFileName()),
        kNotConfigured);
}

// The values of the open key; WinAuth "0" written back with `writeBack`.
SettingsReading readFromKey(registry::TRegistry& reg, bool writeBack) {
    ConnectionSettings s;
    s.keyFile = reg.KeyFileName();
    s.SERVERNAME = reg.ReadString(kServerValue);
    if (s.SERVERNAME.isEmpty()) {
        reg.CloseKey();
        return keyWithoutServer(s.keyFile);
    }
    s.SLOGIN = reg.ReadString(kLoginValue);
    s.DATABASENAME = reg.ReadString(kDatabaseNameValue);
    s.password = TRostavel::DeCrypt(reg.ReadString(kPasswordValue));
    s.WinAuth = reg.ReadString(kWinAuthValue) == "1";
    if (!s.WinAuth && writeBack)
        reg.WriteString(kWinAuthValue, "0");
    reg.CloseKey();
    return found(s);
}

// The values of [Paths] of paths.ini; WinAuth "0" written back with
// `writeBack`.
SettingsReading readFromPathsIni(bool writeBack) {
    profile::TIniFile ini(profile::settingsFileName());
    ConnectionSettings s;
    s.SERVERNAME = ini.ReadString(kDatabaseSection, kServerValue, kMissing);
    if (s.SERVERNAME == kMissing)
        return pathsIniWithoutServer();
    s.SLOGIN = ini.ReadString(kDatabaseSection, kLoginValue, kMissing);
    s.DATABASENAME = ini.ReadString(kDatabaseSection, kDatabaseNameValue, kMissing);
    s.password = TRostavel::DeCrypt(ini.ReadString(kDatabaseSection, kPasswordValue, kMissing));
    s.WinAuth = ini.ReadString(kDatabaseSection, kWinAuthValue, "0") == "1";
    if (!s.WinAuth && writeBack)
        ini.WriteString(kDatabaseSection, kWinAuthValue, "0");
    return found(s);
}

} // namespace

SettingsReading readConnectionSettings(bool writeBack) {
    registry::TRegistry reg; // its destructor closes the key on every way out
    reg.RootKey = registry::HKEY::HKEY_LOCAL_MACHINE;
    bool opened = false;
    try {
        opened = reg.OpenKey(kPathsKey, writeBack);
    } catch (const registry::RegistryError& e) {
        excmagic::reportHandled(e); // the start-up's entry says what became of it
        return keyUnusable(e);
    }
    return opened ? readFromKey(reg, writeBack) : readFromPathsIni(writeBack);
}

ConnectionSettings TRostavel::ReadConnectionSettings() {
    SettingsReading reading = readConnectionSettings(true);
    if (!reading.settings) {
        endStartUp(kExitNotConfigured, reading.entry, reading.reason);
        return {};
    }
    return *reading.settings;
}

void TRostavel::ReadImportOptions() {
    const profile::TIniFile ini(profile::settingsFileName());
    Tavrellaath = ini.ReadString(kImportSection, kImportFolderKey, QByteArray());
    DisableEmp = ini.ReadBool(kImportSection, kDisableEmpKey, false);
}

text::LegacyCodePage legacyCodePageOf(const EnvironmentSettings& settings) {
    const QString name = QString::fromLocal8Bit(settings.codePage).trimmed();
    return name.isEmpty() ? text::LegacyCodePage() : text::LegacyCodePage::named(name);
}

void TRostavel::ReadCodePage() {
    try {
        InFileText = text::FileText(legacyCodePageOf(m_host.environment));
    } catch (const text::CodePageError& e) {
        // A wrong code page would store every name of every file wrongly:
        // refuse to run rather than import with another one. "Configuration
        // error" tells the service manager this is no crash.
        excmagic::reportHandled(e);
        endStartUp(EX_CONFIG,
                   QStringLiteral("ROSTAVEL_CODEPAGE: %1 Name an 8-bit code page such as "
                                  "windows-1250, or leave the setting unset for "
                                  "windows-1252. The service ends.")
                       .arg(e.message()),
                   QStringLiteral("ROSTAVEL_CODEPAGE names no usable code page"));
    }
}

void TRostavel::ReadImportLimits() {
    QString error;
    Limits = ImportLimits::fromSettings(m_host.environment, &error);
    if (!error.isEmpty())
        // A limit the operator set but the service cannot read would take
        // files it was meant to refuse, or refuse files it was meant to take.
        endStartUp(EX_CONFIG, error + QStringLiteral(" The service ends."),
                   QStringLiteral("an import setting has a value the service cannot take"));
}

QByteArray TRostavel::DeCrypt(const QByteArray& st) {
    QByteArray result(st.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < st.size(); ++i)
        result[i] = char(std::uint8_t(std::uint8_t(st[i]) - kPasswordOffset));
    return result;
}

} // namespace rostavel
