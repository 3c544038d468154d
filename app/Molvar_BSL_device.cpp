// Device operations: the window's handlers of the programming sequence and
// the single-step commands, each a thin call into the engine run on a worker
// thread, and the engine's way back to the window.

#include <chrono>
#include <exception>
#include <future>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include "Molvar_BSL.h"
#include "inifile.h"

// The engine's host in the window. Called on the worker thread: every call
// goes to the GUI thread as a queued call, in order, so the log pane shows the
// lines in the order the engine wrote them. A box blocks the worker until the
// operator closed it, or until the window goes away. Called on the GUI thread
// itself (a handler called directly) it acts at once.
class TWindowHost : public TBslHost
{
public:
    explicit TWindowHost(TfrmMain *Window) : W(Window) {}

    void Log(const std::string &Line) override
    {
        const QString Text = QString::fromStdString(Line);
        Post([W = W, Text] { W->Log(Text); });
    }

    void Progress(uint64_t Done, uint64_t Total) override
    {
        Post([W = W, Done, Total] {
            // The bar counts in per mille: its range is an int.
            const int Value = Total ? int(Done * 1000 / Total) : 0;
            W->barProgress->setValue(Value);
        });
    }

    void MessageBox(const std::string &Text, const std::string &Caption) override
    {
        const QString T = QString::fromStdString(Text), C = QString::fromStdString(Caption);
        Modal([W = W, T, C] { W->FSeams.MessageBox(T, C); });
    }

    void ErrorDialog(const std::string &Text) override
    {
        const QString T = QString::fromStdString(Text);
        Modal([W = W, T] { W->FSeams.ErrorDialog(T); });
    }

    bool Traffic() override { return W->FTraffic.load(); }

private:
    bool OnGuiThread() const { return QThread::currentThread() == W->thread(); }

    void Post(std::function<void()> Call)
    {
        if (OnGuiThread())
            Call();
        else
            QMetaObject::invokeMethod(W, std::move(Call), Qt::QueuedConnection);
    }

    void Modal(std::function<void()> Show)
    {
        if (OnGuiThread()) {
            Show();
            return;
        }
        auto Closed = std::make_shared<std::promise<void>>();
        std::future<void> Done = Closed->get_future();
        QMetaObject::invokeMethod(
            W, [Show, Closed] {
                Show();
                Closed->set_value();
            },
            Qt::QueuedConnection);
        while (Done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
            if (W->FShutdown)
                return;
    }

    TfrmMain *W;
};

namespace {

const QString BslSection = QStringLiteral("Bsl");
constexpr int LongestLineDelayMs = 10000;

// Elapsed time of a run as m:ss.
QString Elapsed(qint64 Ms)
{
    const qint64 s = Ms / 1000;
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

// ---------------------------------------------------------------- engine

void TfrmMain::InitEngine()
{
    FHost = std::make_unique<TWindowHost>(this);
    FEngine = std::make_unique<TBslEngine>(*FSeams.Sio, *FHost, FPort);
    if (FSeams.Sleep)
        FEngine->SetSleep(FSeams.Sleep);

    // The board's wiring and the line speed: read once, never written.
    const TIniFile ini(QByteArray::fromStdString(AppFilePath("settings.ini")));
    TBslWiring W;
    W.InvertDtr = ini.ReadInteger(BslSection, QStringLiteral("InvertDtr"), 0) == 1;
    W.InvertRts = ini.ReadInteger(BslSection, QStringLiteral("InvertRts"), 0) == 1;
    W.SwapDtrRts = ini.ReadInteger(BslSection, QStringLiteral("SwapDtrRts"), 0) == 1;
    const int Delay = ini.ReadInteger(BslSection, QStringLiteral("LineDelay"), 0);
    W.LineDelayMs = unsigned(std::clamp(Delay, 0, LongestLineDelayMs));
    FEngine->SetWiring(W);
    // An unknown speed keeps 9600.
    FEngine->SetBaud(unsigned(ini.ReadInteger(BslSection, QStringLiteral("Baud"), 9600)));
    FEngine->SetBaudHint("Установите Baud=9600 в разделе [Bsl] файла settings.ini.");
    // Resends of an exchange that a glitch spoilt (0: the first failure ends the run).
    FEngine->SetRetries(unsigned(std::clamp(ini.ReadInteger(BslSection, QStringLiteral("Retries"), 2), 0, 10)));

    FTraffic = cbxInfo->isChecked();
    connect(cbxInfo, &QCheckBox::toggled, this, [this](bool On) { FTraffic = On; });

    FTick = new QTimer(this);
    FTick->setInterval(200);
    connect(FTick, &QTimer::timeout, this, [this] { lblElapsed->setText(Elapsed(FRunClock.elapsed())); });
}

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
    barProgress->setRange(0, 1000);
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
}

bool TfrmMain::StartJob(std::function<void()> Job, bool Progress)
{
    if (FRunning)
        return false;
    if (FWorker.joinable())
        FWorker.join();
    FRunning = true;
    SetRunControls(false);
    FTraffic = cbxInfo->isChecked();
    if (Progress) {
        barProgress->setRange(0, 1000);
        barProgress->setValue(0);
        barProgress->setTextVisible(true);
        FRunClock.start();
        lblElapsed->setText(Elapsed(0));
        FTick->start();
    }
    FWorker = std::thread([this, Job = std::move(Job)] {
        try {
            Job();
        } catch (const std::exception &E) {
            // Nothing of the engine is expected to throw; should it, the job
            // ends here with the reason shown, and the window stays usable.
            FHost->Log("Ошибка!");
            FHost->ErrorDialog(E.what());
        }
        QMetaObject::invokeMethod(this, [this] { JobDone(); }, Qt::QueuedConnection);
    });
    return true;
}

void TfrmMain::JobDone()
{
    if (FWorker.joinable())
        FWorker.join();
    FTick->stop();
    barProgress->setValue(0);
    barProgress->setTextVisible(false);
    lblElapsed->clear();
    SetRunControls(true);
    FRunning = false;
    if (FClosePending) {
        FClosePending = false;
        close();
    }
}

void TfrmMain::WaitIdle()
{
    while (FRunning) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (FRunning)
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

// ---------------------------------------------------------------- sequence

void TfrmMain::btnProgClick()
{
    FEngine->ClearAbort();
    StartJob([this] { ProgramDevice(); }, true);
}

// Runs on the worker thread; the project cannot change meanwhile, since the
// list and every loading control are disabled for the run. The patch file is
// read once, here: the engine sends the copy it is given (and says so when a
// loader needs it and it is missing or incomplete).
void TfrmMain::ProgramDevice()
{
    TMolvarProject Patch;
    Patch.LoadFromFile(AppFilePath("patch.txt"));
    FEngine->ProgramDevice(*FProject, Patch);
}

TBslResult TfrmMain::WriteBlock(const TMolvarBlock *Block, bool LoadPcFirst)
{
    return FEngine->WriteBlock(Block, LoadPcFirst);
}

TBslResult TfrmMain::VerifyBlock(const TMolvarBlock *Block, bool LoadPcFirst, bool DumpDevice)
{
    return FEngine->VerifyBlock(Block, LoadPcFirst, DumpDevice);
}

// ---------------------------------------------------------------- single steps

// The abort button reaches the engine at once, from the GUI thread: the run
// stops before its next exchange, or at once in the loader-entry pause.
void TfrmMain::btnBreakClick()
{
    FEngine->Abort();
}

// Every single step is a fresh command of the operator: an abort meant for an
// earlier run does not carry over into it.
void TfrmMain::btnResetClick()
{
    FEngine->ClearAbort();
    StartJob([this] { FEngine->EnterBsl(); }, false);
}

void TfrmMain::btnMassErazeClick()
{
    FEngine->ClearAbort();
    StartJob([this] { FEngine->MassErase(); }, false);
}

void TfrmMain::btnPswClick()
{
    FEngine->ClearAbort();
    StartJob([this] { FEngine->SendPassword(bsl::ErasedPassword()); }, false);
}

void TfrmMain::btnVerPatchClick()
{
    FEngine->ClearAbort();
    StartJob([this] {
        uint16_t Version = 0;
        FEngine->ReadVersion(Version, false);
    }, false);
}

// "Пуск" and "Считать" send nothing: they only announce themselves.
void TfrmMain::btnGoClick()
{
    if (FRunning)
        return;
    Log(QStringLiteral("Запуск программы..."));
}

void TfrmMain::btnReadClick()
{
    if (FRunning)
        return;
    Log(QStringLiteral("Чтение..."));
}

void TfrmMain::btnOptionsClick()
{
}
