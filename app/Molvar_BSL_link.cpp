// Serial link: port choice and connection. The control-line sequences and the
// loader frames are the engine's (bsl/bslengine.h).

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

#include "Molvar_BSL.h"
#include "sio.h"

void TfrmMain::cbxPortChange()
{
    FPort = cbxPort->currentIndex() + 1;
    if (FEngine)
        FEngine->SetPort(FPort);
}

void TfrmMain::btnConnectClick()
{
    if (FRunning)
        return;
    FEngine->SetPort(FPort);
    const int Result = FEngine->OpenPort();
    if (Result == 0) {
        btnConnect->setEnabled(false);
        btnDisconnect->setEnabled(true);
        cbxPort->setEnabled(false);
        return;
    }
    // The box's first line as it always was; the second names the device the
    // port maps to and why it failed, when the binding can tell.
    QString Text = Result == 1 ? QStringLiteral("Порт COM%1 занят или не существует").arg(FPort)
                               : QStringLiteral("Ошибка инициализации порта COM%1").arg(FPort);
    const std::string Reason = FSeams.Sio->sio_LastErrorText(FPort);
    if (!Reason.empty())
        Text += QLatin1Char('\n') + QString::fromStdString(Reason);
    FSeams.ErrorDialog(Text);
}

void TfrmMain::btnDisconnectClick()
{
    if (FRunning)
        return;
    FEngine->ClosePort();
    btnConnect->setEnabled(true);
    btnDisconnect->setEnabled(false);
    cbxPort->setEnabled(true);
}
