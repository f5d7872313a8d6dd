#include "console/TForm1.h"

#include "console/BusyCursor.h"
#include "console/Dialogs.h"
#include "platform/process/ExecutableDir.h"
#include "platform/profile/ProfileFile.h"
#include "platform/servicectl/WaitForServiceState.h"
#include "shared/SharedNames.h"
#include "ui_TForm1.h"

#include <QProcess>
#include <QStyle>
#include <algorithm>

namespace rostavel::console {

TForm1* Form1 = nullptr;

namespace {
// Section and keys of paths.ini that the window reads and writes. Plain
// texts, not Qt strings: a Qt string made before main may throw where
// nothing can catch it.
constexpr const char* kSection = names::kImportSection;
constexpr const char* kPathKey = names::kImportFolderKey;
constexpr const char* kDisableEmpKey = names::kDisableEmpKey;
// The service that the service buttons start and stop, and its program,
// which lives beside this one.
QString serviceName() {
    return QString::fromLatin1(names::kServiceName);
}
QString serviceProgram() {
    return QString::fromLatin1(names::kServiceProgram);
}
} // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent), m_ui(new Ui::TForm1), m_errors(this) {
    m_ui->setupUi(this);
    // What the form description cannot say: a fixed window with the system
    // menu and close box only, at the top-left of the screen, in the
    // button-face colour, and the close button's picture.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    move(0, 0);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    m_ui->BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    // The label grows to its text where the font that stands in for Tahoma
    // is wider than Tahoma; nothing lies to its right.
    QLabel* label = m_ui->Label2;
    label->resize(std::max(label->width(), label->sizeHint().width()), label->height());
    FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::abcDirectoryEdit1Change() {
    m_errors.handle([this] {
        profile::TIniFile ini(profile::settingsFileName());
        ini.WriteString(kSection, kPathKey, m_ui->abcDirectoryEdit1->path());
    });
}

void TForm1::chbDisableClick() {
    m_errors.handle([this] {
        profile::TIniFile ini(profile::settingsFileName());
        ini.WriteBool(kSection, kDisableEmpKey, m_ui->chbDisable->isChecked());
    });
}

void TForm1::FormCreate() {
    m_errors.handle([this] {
        const profile::TIniFile ini(profile::settingsFileName());
        // Each setting raises its control's change event, whose write-back
        // may fail; that failure ends the loading here.
        m_errors.raising(
            [&] { m_ui->abcDirectoryEdit1->setPath(ini.ReadString(kSection, kPathKey, {})); });
        m_errors.raising(
            [&] { m_ui->chbDisable->setChecked(ini.ReadBool(kSection, kDisableEmpKey, false)); });
    });
}

void TForm1::btnStartClick() {
    m_errors.handle([this] {
        const BusyCursor busy;
        if (StartNamedService(QString(), serviceName())) {
            showMessage(this, QStringLiteral("Service  Rostavel Started Succesfully"));
            m_ui->btnStop->setEnabled(true);
            m_ui->btnStart->setEnabled(false);
        }
    });
}

void TForm1::btnStopClick() {
    m_errors.handle([this] {
        const BusyCursor busy;
        if (StopNamedService(QString(), serviceName())) {
            showMessage(this, QStringLiteral("Service  Rostavel Stopped Succesfully"));
            m_ui->btnStop->setEnabled(false);
            m_ui->btnStart->setEnabled(true);
        }
    });
}

void TForm1::btnInstallClick() {
    m_errors.handle([this] {
        const BusyCursor busy;
        const QString program = process::executableDir() + serviceProgram();
        // Started on its own, in the current folder; the window neither
        // waits for it nor learns whether the registration succeeded.
        if (!QProcess::startDetached(program, {QStringLiteral("/install")}))
            showMessage(this, QStringLiteral("Unable to find the service executable to install!"));
    });
}

bool TForm1::StartNamedService(const QString& machineName, const QString& serviceName) {
    return servicectl::StartNamedService(machineName, serviceName);
}

bool TForm1::StopNamedService(const QString& machineName, const QString& serviceName) {
    return servicectl::StopNamedService(machineName, serviceName);
}

void TForm1::BitBtn1Click() {
    m_errors.handle([this] { close(); });
}

} // namespace rostavel::console
