// Serial link: port choice and connection (the core's), and the controls that
// show whether the port is open. The control-line sequences and the loader
// frames are the engine's (bsl/bslengine.h).

#include <QComboBox>
#include <QPushButton>

#include "Molvar_BSL.h"

void TfrmMain::cbxPortChange()
{
    FCore->PortChanged(cbxPort->currentIndex());
}

void TfrmMain::btnConnectClick()
{
    FCore->Connect();
}

void TfrmMain::btnDisconnectClick()
{
    FCore->Disconnect();
}

void TfrmMain::ConnectionChanged(bool Connected)
{
    btnConnect->setEnabled(!Connected);
    btnDisconnect->setEnabled(Connected);
    cbxPort->setEnabled(!Connected);
}
