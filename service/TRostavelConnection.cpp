// The database connection of the service module: the connection string, the
// one opening at start-up and the reset after a failed statement.
#include "platform/db/ConnectionString.h"
#include "platform/eventlog/EventLog.h"
#include "platform/excmagic/ExcMagic.h"
#include "platform/text/CodePage.h"
#include "service/TRostavel.h"

#include <sysexits.h>

namespace rostavel {
namespace {

// Exit status when the database cannot be opened at start-up: "service
// unavailable", so that the service manager records a failure (not a clean
// stop) and an administrator can tell it from a crash.
constexpr int kExitDatabaseUnavailable = EX_UNAVAILABLE;

const QLatin1String kWinAuthHead(
    "Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;User ID=admin;"
    "Initial Catalog=");
const QLatin1String kLoginPasswordHead("Provider=SQLOLEDB.1;Password=");
const QLatin1String kLoginUserId(";Persist Security Info=True;User ID=");
const QLatin1String kLoginCatalog(";Initial Catalog=");
const QLatin1String kDataSource(";Data Source=");
const QLatin1String kTailFixed(";Use Procedure for Prepare=1;Auto Translate=True;Packet Size=4096;"
                               "Application Name=Tavrella");
const QLatin1String kWorkstation(";Workstation ID=");
const QLatin1String
    kTailEnd(";Use Encryption for Data=False;Tag with column collation when possible=False");

// A value is inserted as it stands unless it holds ";", a quote or blanks at
// either end: then it is quoted, so that it cannot add or change an attribute.
QString value(const QByteArray& bytes) {
    return db::quoteAttributeValue(text::fromCodePage(bytes));
}

} // namespace

QString TRostavel::BuildConnectionString(const ConnectionSettings& settings,
                                         const QByteArray& workstation) {
    QString s;
    if (settings.WinAuth) {
        s = kWinAuthHead + value(settings.DATABASENAME);
    } else {
        s = kLoginPasswordHead + value(settings.password) + kLoginUserId + value(settings.SLOGIN) +
            kLoginCatalog + value(settings.DATABASENAME);
    }
    s += kDataSource + value(settings.SERVERNAME) + kTailFixed + kWorkstation + value(workstation) +
         kTailEnd;
    return s;
}

void TRostavel::ConnectDatabase(const ConnectionSettings& settings, const QByteArray& workstation) {
    dbData.close(); // never fails; a closed connection stays closed
    // A malformed string is not handled here: it leaves the start-up tick.
    dbData.setConnectionString(BuildConnectionString(settings, workstation));
    try {
        dbData.open();
    } catch (const Exception& e) {
        // Nobody could answer a message box here: the message goes to the event
        // log (without secrets, DbError removes them) and the process ends at once.
        excmagic::reportHandled(e);
        endStartUp(kExitDatabaseUnavailable, e.message(),
                   QStringLiteral("the database could not be opened"));
    }
}

void TRostavel::ResetCon() noexcept {
    try {
        Timer1.stop();
        dbData.cancel();
        dbData.close();
        dbData.open();
    } catch (const std::exception& e) {
        // A reset never fails: a connection that stays closed is opened again by
        // the next statement that runs on it.
        excmagic::reportHandled(e);
    } catch (...) {
        // Nothing but the exceptions above is thrown here; kept for noexcept.
    }
    Timer1.start();
}

} // namespace rostavel
