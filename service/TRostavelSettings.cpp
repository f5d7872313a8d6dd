#include "platform/eventlog/EventLog.h"
#include "platform/excmagic/ExcMagic.h"
#include "platform/profile/ProfileFile.h"
#include "platform/registry/Registry.h"
#include "service/PasswordOffset.h"
#include "service/TRostavel.h"

#include <sysexits.h>

namespace rostavel {

namespace {
// The key that the database settings are provisioned into.
const QString kPathsKey = QStringLiteral("\\Software\\Brennark\\Paths");
// paths.ini: the fallback for the key, and the import options.
constexpr auto kPathsSection = "Paths";
constexpr auto kTavrellaSection = "Tavrella";
// Default of the [Paths] texts; a SERVER reading this ends the service.
constexpr auto kMissing = "ERROR";
} // namespace

ConnectionSettings TRostavel::ReadConnectionSettings() {
    ConnectionSettings s;
    registry::TRegistry reg; // its destructor closes the key on every way out
    reg.RootKey = registry::HKEY::HKEY_LOCAL_MACHINE;
    if (reg.OpenKey(kPathsKey, true)) {
        s.SERVERNAME = reg.ReadString("SERVER");
        if (s.SERVERNAME.isEmpty()) {
            // Not provisioned: end quietly, as the administrator expects of
            // a service that has nothing to connect to.
            reg.CloseKey();
            m_host.endProcess(0);
            return s;
        }
        s.SLOGIN = reg.ReadString("LOGIN");
        s.DATABASENAME = reg.ReadString("DATABASENAME");
        s.password = DeCrypt(reg.ReadString("PASSWORD"));
        const QByteArray winAuth = reg.ReadString("WinAuth");
        s.WinAuth = winAuth == "1";
        if (!s.WinAuth)
            reg.WriteString("WinAuth", "0");
        reg.CloseKey();
        return s;
    }

    profile::TIniFile ini(profile::settingsFileName());
    s.SERVERNAME = ini.ReadString(kPathsSection, "SERVER", kMissing);
    if (s.SERVERNAME == kMissing) {
        m_host.endProcess(0);
        return s;
    }
    s.SLOGIN = ini.ReadString(kPathsSection, "LOGIN", kMissing);
    s.DATABASENAME = ini.ReadString(kPathsSection, "DATABASENAME", kMissing);
    s.password = DeCrypt(ini.ReadString(kPathsSection, "PASSWORD", kMissing));
    const QByteArray winAuth = ini.ReadString(kPathsSection, "WinAuth", "0");
    s.WinAuth = winAuth == "1";
    if (!s.WinAuth)
        ini.WriteString(kPathsSection, "WinAuth", "0");
    return s;
}

void TRostavel::ReadImportOptions() {
    const profile::TIniFile ini(profile::settingsFileName());
    Tavrellaath = ini.ReadString(kTavrellaSection, "Path", QByteArray());
    DisableEmp = ini.ReadBool(kTavrellaSection, "DisableEmp", false);
}

void TRostavel::ReadCodePage() {
    const QString name = qEnvironmentVariable("ROSTAVEL_CODEPAGE").trimmed();
    try {
        InFileText = text::FileText(name.isEmpty() ? text::LegacyCodePage()
                                                   : text::LegacyCodePage::named(name));
    } catch (const text::CodePageError& e) {
        // A wrong code page would store every name of every file wrongly:
        // refuse to run rather than import with another one. "Configuration
        // error" tells the service manager this is no crash.
        excmagic::reportHandled(e);
        eventlog::error(host().eventSource,
                        QStringLiteral("ROSTAVEL_CODEPAGE: %1 Name an 8-bit code page such as "
                                       "windows-1250, or leave the setting unset for "
                                       "windows-1252. The service ends.")
                            .arg(e.message()));
        m_host.endProcess(EX_CONFIG);
    }
}

QByteArray TRostavel::DeCrypt(const QByteArray& st) {
    QByteArray result(st.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < st.size(); ++i)
        result[i] = char(std::uint8_t(std::uint8_t(st[i]) - kPasswordOffset));
    return result;
}

} // namespace rostavel
