// Serial link: port choice, connection, and the window's handles on the
// engine's control-line sequences and loader frames (see bsl/bslengine.h for
// the frame layout).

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

// These run on whichever thread calls them: the handlers below call them from
// the worker thread of a run.
void TfrmMain::EnterBsl()
{
    FEngine->EnterBsl();
}

void TfrmMain::RunTarget()
{
    FEngine->RunTarget();
}

TBslResult TfrmMain::BslSync()
{
    return FEngine->BslSync();
}

void TfrmMain::BslChecksum(int Count, uint8_t &CKL, uint8_t &CKH)
{
    FEngine->BslChecksum(Count, CKL, CKH);
}

TBslResult TfrmMain::BslCommand(uint8_t Cmd, uint16_t Addr, uint16_t Len, const uint8_t *Src, uint8_t *Dst)
{
    return FEngine->BslCommand(Cmd, Addr, Len, Src, Dst);
}
