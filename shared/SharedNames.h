#pragma once

// The names that RostavelService, RostavelConsole, rostavel-provision-key and
// rostavel-message-box must spell alike: each program writes or reads what
// another one wrote, and a name changed in one program alone would break the
// other without any error. Files written by other software (an operator's
// paths.ini, a key provisioned elsewhere) use them too, so they never change.
namespace rostavel::names {

// The service as systemd knows it ("Rostavel.service"), which the service
// program registers and the window starts and stops.
inline constexpr char kServiceName[] = "Rostavel";
// The service program, which the window finds beside itself.
inline constexpr char kServiceProgram[] = "RostavelService";

// The message box of the service program's /install and /uninstall: a
// program of the window's package, beside the service program, which the
// service program starts where a display is (it links no GUI library
// itself). Its arguments are the kind of box, the title and the text.
inline constexpr char kMessageBoxProgram[] = "rostavel-message-box";
inline constexpr char kInformationBox[] = "information";
inline constexpr char kErrorBox[] = "error";

// paths.ini, [Tavrella]: the import options, which the window writes and the
// service reads at start-up.
inline constexpr char kImportSection[] = "Tavrella";
inline constexpr char kImportFolderKey[] = "Path";
inline constexpr char kDisableEmpKey[] = "DisableEmp";

// The database settings: values of the machine-wide key, which
// rostavel-provision-key writes and the service reads, and of the [Paths]
// section of paths.ini, the service's fallback when the key cannot be opened.
inline constexpr char kDatabaseKey[] = "\\Software\\Brennark\\Paths";
inline constexpr char kDatabaseSection[] = "Paths";
inline constexpr char kServerValue[] = "SERVER";
inline constexpr char kLoginValue[] = "LOGIN";
inline constexpr char kDatabaseNameValue[] = "DATABASENAME";
inline constexpr char kPasswordValue[] = "PASSWORD"; // stored as PasswordOffset.h says
inline constexpr char kWinAuthValue[] = "WinAuth";

} // namespace rostavel::names
