// Device operations: the window's handlers of the programming sequence and
// the single-step commands, each a call into the core, which runs it on a
// worker thread; the progress strip under the log pane; the controls that a
// run disables; and the way the core's reports reach this window's thread.

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "Molvar_BSL.h"

// ---------------------------------------------------------------- the core's way back

// Queued calls run in the order they were posted; those still queued when the
// window goes away are dropped with it.
void TfrmMain::Post(std::function<void()> Call)
{
    QMetaObject::invokeMethod(this, std::move(Call), Qt::QueuedConnection);
}

bool TfrmMain::OnWindowThread() const
{
    return QThread::currentThread() == thread();
}

void TfrmMain::CloseQuestion()
{
    if (FQuestionBox)
        FQuestionBox->done(QMessageBox::No);
}

void TfrmMain::ShowProgress(int PerMille)
{
    barProgress->setValue(PerMille);
}

// ---------------------------------------------------------------- progress strip

// The log pane fills its area but for a strip at the bottom: the progress bar
// of a run and its elapsed time, both blank between runs.
void TfrmMain::CreateProgress()
{
    QWidget *Area = memInfo->parentWidget();
    auto *Column = new QVBoxLayout(Area);
    Column->setContentsMargins(0, 0, 0, 0);
    Column->setSpacing(0);
    Column->addWidget(memInfo, 1);
    auto *Strip = new QHBoxLayout;
    Strip->setContentsMargins(2, 1, 2, 1);
    barProgress = new QProgressBar(Area);
    barProgress->setObjectName(QStringLiteral("barProgress"));
    barProgress->setRange(0, 1000);  // per mille: the bar's range is an int
    barProgress->setValue(0);
    barProgress->setTextVisible(false);
    barProgress->setFixedHeight(16);
    lblElapsed = new QLabel(Area);
    lblElapsed->setObjectName(QStringLiteral("lblElapsed"));
    lblElapsed->setMinimumWidth(48);
    lblElapsed->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Strip->addWidget(barProgress, 1);
    Strip->addWidget(lblElapsed);
    Column->addLayout(Strip);

    FTick = new QTimer(this);
    FTick->setInterval(200);
    connect(FTick, &QTimer::timeout, this,
            [this] { lblElapsed->setText(QString::fromStdString(ElapsedText(FCore->Elapsed()))); });
}

void TfrmMain::RunStateChanged(bool Running, bool Progress)
{
    SetRunControls(!Running);
    if (Running && Progress) {
        barProgress->setValue(0);
        barProgress->setTextVisible(true);
        lblElapsed->setText(QString::fromStdString(ElapsedText({})));
        FTick->start();
    }
    if (!Running) {
        FTick->stop();
        barProgress->setValue(0);
        barProgress->setTextVisible(false);
        lblElapsed->clear();
    }
}

void TfrmMain::WaitIdle()
{
    while (Running()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (Running())
            QThread::msleep(1);
    }
    QCoreApplication::processEvents();
}

// ---------------------------------------------------------------- run guard

void TfrmMain::SetRunControls(bool Enabled)
{
    if (!Enabled) {
        FRunSaved.clear();
        for (QWidget *W : std::initializer_list<QWidget *>{
                 lstProjects, Button1, cbxPort, btnConnect, btnDisconnect, btnProg, btnReset,
                 btnMassEraze, btnVerPatch, btnPsw, btnGo, btnRead, btnOptions}) {
            FRunSaved.emplace_back(W, W->isEnabled());
            W->setEnabled(false);
        }
    } else {
        for (auto &[W, WasEnabled] : FRunSaved)
            W->setEnabled(WasEnabled);
        FRunSaved.clear();
    }
}

// ---------------------------------------------------------------- commands

void TfrmMain::btnProgClick()
{
    ProgramDevice();
}

void TfrmMain::ProgramDevice()
{
    FCore->Program();
}

void TfrmMain::btnBreakClick()
{
    FCore->Abort();
}

void TfrmMain::btnResetClick()
{
    FCore->Reset();
}

void TfrmMain::btnMassErazeClick()
{
    FCore->MassErase();
}

void TfrmMain::btnPswClick()
{
    FCore->Password();
}

void TfrmMain::btnVerPatchClick()
{
    FCore->VerPatch();
}

void TfrmMain::btnGoClick()
{
    FCore->Go();
}

void TfrmMain::btnReadClick()
{
    FCore->Read();
}

void TfrmMain::btnOptionsClick()
{
}
