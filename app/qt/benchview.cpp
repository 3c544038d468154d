// The bench view of the Qt window (benchview.h).
#include "benchview.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QThread>
#include <QVBoxLayout>

#include "Molvar_BSL.h"

namespace {

// Tiles per row of the board area.
constexpr int TileColumns = 4;
// Port check boxes per row.
constexpr int PortColumns = 10;
const char *const SwitchKey = "Ctrl+B";

QString Q(const std::string &Utf8)
{
    return QString::fromStdString(Utf8);
}

// The verdict's colours: green for a board that passed, red for one that failed.
QString VerdictStyle(TBenchVerdict Verdict)
{
    switch (Verdict) {
    case TBenchVerdict::Passed: return "QLabel { background: #2e7d32; color: white; font-weight: bold; }";
    case TBenchVerdict::Failed: return "QLabel { background: #c62828; color: white; font-weight: bold; }";
    case TBenchVerdict::Running:
    case TBenchVerdict::Idle: break;
    }
    return "QLabel { color: palette(text); }";
}

}  // namespace

TfrmBench::TfrmBench(TfrmMain &Main, TSioApi &Sio) : QWidget(nullptr), FMain(Main)
{
    setObjectName("frmBench");
    setWindowTitle(Main.windowTitle() + " - несколько плат");
    ErrorBox = [this](const QString &Text) { QMessageBox::critical(this, windowTitle(), Text); };
    TMainCore &MainCore = Main.Core();
    FCore = std::make_unique<TBenchCore>(static_cast<TBenchView &>(*this), Sio, MainCore.Settings(), MainCore.AppDir(), MainCore.ProjectsDir());

    auto *Top = new QHBoxLayout;
    Top->addWidget(new QLabel("Проект:", this));
    cbxProject = new QComboBox(this);
    cbxProject->setObjectName("cbxProject");
    cbxProject->setMinimumWidth(220);
    Top->addWidget(cbxProject, 1);
    btnProg = new QPushButton("Записать", this);
    btnProg->setObjectName("btnProg");
    btnBreak = new QPushButton("Прервать", this);
    btnBreak->setObjectName("btnBreak");
    btnBreak->setEnabled(false);
    btnSingle = new QPushButton("Один блок", this);
    btnSingle->setObjectName("btnSingle");
    Top->addWidget(btnProg);
    Top->addWidget(btnBreak);
    Top->addWidget(btnSingle);

    auto *Ports = new QGridLayout;
    for (int n = 1; n <= PortCount; ++n) {
        auto *Box = new QCheckBox(Q(PortItemText(n - 1)), this);
        Box->setObjectName("chkPort" + QString::number(n));
        Box->setChecked(FCore->Ticked(n));
        const std::string Device = FCore->DeviceOf(n);
        if (!Device.empty())
            Box->setToolTip(Q(Device));
        connect(Box, &QCheckBox::toggled, this, [this, n](bool On) { FCore->SetTicked(n, On); });
        Ports->addWidget(Box, (n - 1) / PortColumns, (n - 1) % PortColumns);
        chkPorts.push_back(Box);
    }

    auto *Area = new QScrollArea(this);
    Area->setWidgetResizable(true);
    auto *Board = new QWidget(Area);
    FTileGrid = new QGridLayout(Board);
    FTileGrid->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    Area->setWidget(Board);

    lblTally = new QLabel(this);
    lblTally->setObjectName("lblTally");

    auto *All = new QVBoxLayout(this);
    All->addLayout(Top);
    All->addLayout(Ports);
    All->addWidget(Area, 1);
    All->addWidget(lblTally);

    connect(cbxProject, &QComboBox::currentIndexChanged, this, [this](int Index) {
        if (Index >= 0)
            FCore->SelectProject(cbxProject->itemData(Index).toString().toStdString());
    });
    connect(btnProg, &QPushButton::clicked, this, [this] {
        if (const auto Why = FCore->Start()) {
            ShowTally();
            ErrorBox(Q(*Why));
        }
    });
    connect(btnBreak, &QPushButton::clicked, this, [this] { FCore->Abort(); });
    connect(btnSingle, &QPushButton::clicked, this, [this] { ShowSingle(); });
    auto *Key = new QShortcut(QKeySequence(SwitchKey), this);
    connect(Key, &QShortcut::activated, this, [this] { ShowSingle(); });

    FillProjects();
    TilesChanged();
    for (const std::string &Note : FCore->TakeNotes())
        Main.Log(Q(Note));
}

TfrmBench::~TfrmBench()
{
    // The boards stop before the view they report to goes away.
    FCore.reset();
}

void TfrmBench::FillProjects()
{
    const QSignalBlocker Quiet(cbxProject);
    cbxProject->clear();
    int Current = -1;
    for (const TProjectRow &Row : FCore->ProjectRows()) {
        cbxProject->addItem(Q(Row.Caption) + " (" + Q(Row.Shown) + ")", Q(Row.File));
        if (Row.File == FCore->ProjectFile())
            Current = cbxProject->count() - 1;
    }
    if (Current < 0 && cbxProject->count() > 0) {
        Current = 0;
        FCore->SelectProject(cbxProject->itemData(0).toString().toStdString());
    }
    cbxProject->setCurrentIndex(Current);
}

void TfrmBench::Post(std::function<void()> Call)
{
    QMetaObject::invokeMethod(this, std::move(Call), Qt::QueuedConnection);
}

bool TfrmBench::OnWindowThread() const
{
    return QThread::currentThread() == thread();
}

void TfrmBench::TilesChanged()
{
    for (TTile &T : Tiles)
        delete T.Frame;
    Tiles.clear();
    const auto &Cores = FCore->Tiles();
    for (size_t i = 0; i < Cores.size(); ++i) {
        TTile T;
        T.Frame = new QFrame;
        T.Frame->setObjectName("tile" + QString::number(Cores[i].Port));
        T.Frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
        T.Frame->setFixedWidth(210);
        auto *L = new QVBoxLayout(T.Frame);
        T.Port = new QLabel(T.Frame);
        QFont Bold = T.Port->font();
        Bold.setBold(true);
        T.Port->setFont(Bold);
        T.Device = new QLabel(T.Frame);
        T.Bar = new QProgressBar(T.Frame);
        T.Bar->setRange(0, 1000);
        T.Bar->setTextVisible(false);
        T.Bar->setFixedHeight(12);
        T.Verdict = new QLabel(T.Frame);
        T.Verdict->setAlignment(Qt::AlignCenter);
        T.Step = new QLabel(T.Frame);
        T.Step->setWordWrap(true);
        for (QWidget *W : std::initializer_list<QWidget *>{T.Port, T.Device, T.Bar, T.Verdict, T.Step})
            L->addWidget(W);
        FTileGrid->addWidget(T.Frame, int(i) / TileColumns, int(i) % TileColumns);
        Tiles.push_back(T);
        TileChanged(i);
    }
    ShowTally();
}

void TfrmBench::TileChanged(size_t Index)
{
    if (Index >= Tiles.size() || Index >= FCore->Tiles().size())
        return;
    const TBenchTile &C = FCore->Tiles()[Index];
    const TBenchTileText Text = TileText(C, FMain.Core().Settings().Bsl.Baud);
    TTile &T = Tiles[Index];
    T.Port->setText(Q(Text.Port));
    T.Device->setText(Text.Device.empty() ? QString("—") : Q(Text.Device));
    T.Bar->setValue(C.PerMille);
    T.Verdict->setText(Q(Text.Verdict));
    T.Verdict->setStyleSheet(VerdictStyle(C.Verdict));
    T.Step->setText(Q(Text.Step));
    if (C.Verdict != TBenchVerdict::Running)
        ShowTally();
}

void TfrmBench::ShowTally()
{
    lblTally->setText(Q(FCore->TallyText()));
}

void TfrmBench::EnableControls(bool Running)
{
    btnProg->setEnabled(!Running);
    btnSingle->setEnabled(!Running);
    btnBreak->setEnabled(Running && FCore->Phase() != TBenchPhase::Writing);
    cbxProject->setEnabled(!Running);
    for (QCheckBox *Box : chkPorts)
        Box->setEnabled(!Running);
}

void TfrmBench::ClosePending()
{
    if (FClosePending) {
        FClosePending = false;
        close();
    }
}

void TfrmBench::BenchRunning(bool Running)
{
    EnableControls(Running);
    ShowTally();
    if (!Running && !FCore->RunError().empty())
        ErrorBox(Q(FCore->RunError()));
    if (!Running)
        ClosePending();
}

void TfrmBench::StartRefused(const std::string &Reason)
{
    EnableControls(false);
    ShowTally();
    if (!Reason.empty())
        ErrorBox(Q(Reason));
    ClosePending();
}

void TfrmBench::WaitIdle()
{
    while (FCore->Running()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (FCore->Running())
            QThread::msleep(1);
    }
    QCoreApplication::processEvents();
}

void TfrmBench::Store(bool Active)
{
    if (const auto Error = FCore->Store(Active))
        ErrorBox(Q(*Error));
}

void TfrmBench::ShowBench()
{
    if (FMain.Running() || FCore->Running())
        return;
    FMain.btnDisconnect->click();
    FillProjects();
    setGeometry(FMain.geometry());
    show();
    FMain.hide();
    Store(true);
}

void TfrmBench::ShowSingle()
{
    if (FCore->Running())
        return;
    FMain.show();
    hide();
    Store(false);
}

void TfrmBench::closeEvent(QCloseEvent *e)
{
    // The boards are stopped first (a start that waits for the database is
    // cancelled); the window closes once they have.
    if (FCore->Running()) {
        FClosePending = true;
        FCore->Abort();
        e->ignore();
        return;
    }
    Store(true);
    FMain.close();
    e->accept();
}

void ShowWithBench(TfrmMain &Main, TfrmBench &Bench)
{
    auto *Key = new QShortcut(QKeySequence(SwitchKey), &Main);
    QObject::connect(Key, &QShortcut::activated, &Bench, [&Bench] { Bench.ShowBench(); });
    if (Bench.Core().Settings().Active) {
        Bench.setGeometry(Main.geometry());
        Bench.show();
    } else {
        Main.show();
    }
}
