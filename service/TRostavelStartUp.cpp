#include "platform/eventlog/EventLog.h"
#include "platform/excmagic/ExcMagic.h"
#include "platform/process/ComputerName.h"
#include "platform/profile/ProfileFile.h"
#include "platform/servicehost/ServiceNotify.h"
#include "service/ReadableByAll.h"
#include "service/TRostavel.h"

#include <atomic>

namespace rostavel {
namespace {

constexpr int kComputerNameBuffer = 260; // characters, with the terminating NUL

std::atomic<servicehost::TService*> g_runningService{nullptr};

} // namespace

void ServiceController(quint32 CtrlCode) {
    if (servicehost::TService* framework = g_runningService.load())
        framework->Controller(CtrlCode);
}

void setRunningService(servicehost::TService* framework) {
    g_runningService.store(framework);
}

bool stopUnderWay() {
    const servicehost::TService* framework = g_runningService.load();
    return framework && framework->Status() == servicehost::CurrentState::StopPending;
}

void TRostavel::ReportStarted() {
    if (servicehost::TService* framework = g_runningService.load())
        framework->ReportStarted();
}

servicehost::TServiceController TRostavel::GetServiceController() {
    return &ServiceController;
}

void TRostavel::ServiceExecute(servicehost::TService* Sender) {
    SetupExcMagic();
    // FileListBox is the import cycle's and exists, empty, from the module's
    // creation on, long before the first poll can use it.

    // The timers belong to the main thread: switch them there, in order.
    // Called by the slot's name, so the queued call owns no functor object.
    QMetaObject::invokeMethod(&Timer2, "start", Qt::QueuedConnection);
    while (!Sender->Terminated())
        Sender->ProcessRequests(true);
    // Matters only for a stop before the start-up tick: it then never runs.
    QMetaObject::invokeMethod(&Timer2, "stop", Qt::QueuedConnection);
}

void TRostavel::Timer2Timer() {
    Timer2.stop(); // one tick only
    SetupExcMagic();
    ReadCodePage();     // ends the program when the setting names no usable code page
    ReadImportLimits(); // ends the program when a limit is not a whole number
    // Whatever the system gives, cut at the first NUL and to the buffer.
    ComputerName = process::computerName();
    if (const qsizetype nul = ComputerName.indexOf('\0'); nul >= 0)
        ComputerName.truncate(nul);
    ComputerName.truncate(kComputerNameBuffer - 1);

    const ConnectionSettings settings =
        ReadConnectionSettings();            // ends the program without a server
    ConnectDatabase(settings, ComputerName); // ends the program when it cannot open
    warnReadableByAll(m_host.eventSource,
                      dbData.backend() == db::Backend::SQLite
                          ? sqliteFileOf(BuildConnectionString(settings, ComputerName))
                          : QString(),
                      settings.keyFile);
    ReadImportOptions();
    if (Tavrellaath.isEmpty())
        ReportNoImportFolder();
    Timer1.start();
}

void TRostavel::ReportNoImportFolder() {
    // The service keeps running and polls nothing until it is restarted with
    // a folder; the status text says so for as long as that lasts.
    eventlog::error(m_host.eventSource,
                    QStringLiteral("No import folder is set: [Tavrella] Path of %1 is empty, so "
                                   "no file is imported. Choose the folder in the Rostavel window "
                                   "(or set Path in that file), then restart the service.")
                        .arg(profile::settingsFileName()));
    servicehost::setStatusDetail(
        QStringLiteral("no import folder is set; choose one and restart the service"));
}

void TRostavel::SetupExcMagic() {
    excmagic::TExcMagic* reporter = excmagic::ExcMagic();
    if (!reporter)
        return;
    std::lock_guard lock(reporter->mutex);
    reporter->Enabled = true;
    reporter->DialogTitle = QStringLiteral("Application Error!");
    reporter->LogHandled = true;
    reporter->Options = excmagic::excShowDialog;
}

} // namespace rostavel
