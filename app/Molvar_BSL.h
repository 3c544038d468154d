#pragma once
// Main window of the programmer. It owns all state of the program and every
// device operation. Its implementation is split by subsystem:
//   Molvar_BSL_shell.cpp     creation, layout, settings, destruction
//   Molvar_BSL_projects.cpp  the project list and the summary pane
//   Molvar_BSL_link.cpp      port connection, control lines, loader frames
//   Molvar_BSL_device.cpp    programming sequence, block transfer, single steps
// The loader protocol itself lives in the engine (bsl/): the window's device
// handlers are thin calls into it, run on a worker thread so that the window
// stays live; the engine's log lines, progress and boxes come back to the GUI
// thread as queued calls.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <QElapsedTimer>

#include <QMainWindow>
#include <QSize>
#include <QString>

#include "bslengine.h"
#include "molvarprj.h"
#include "sio_api.h"

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

// What the window needs from the outside world, replaceable by tests. Every
// member left empty (or null) is given the real behaviour by the window.
struct TFormSeams {
    TSioApi *Sio = nullptr;                                // the sio_* binding
    // A pause of Ms milliseconds, called on the worker thread. Left empty the
    // engine waits by itself, and an abort ends the wait at once.
    std::function<void(unsigned Ms)> Sleep;
    std::function<void(const QString &Text)> ErrorDialog;  // modal error dialog, one OK button
    // Plain modal message box: text, caption, one OK button, no icon.
    std::function<void(const QString &Text, const QString &Caption)> MessageBox;
    // Board wiring and line speed (settings.ini, section [Bsl]); tests set them here.
    TBslWiring Wiring;
    unsigned Baud = 9600;
    // File dialog of "Сохранить журнал...": the path chosen, empty when cancelled.
    std::function<QString()> SaveLogDialog;
};

class TfrmMain : public QMainWindow
{
    Q_OBJECT
    friend struct TfrmMainProbe;  // tests read the private fields through it

public:
    // AppDir: the folder that holds settings.ini, projects/ and patch.txt,
    // with or without a trailing separator; empty means the executable's folder
    // for a portable copy, the user's folders for an installed one (appdirs.h).
    explicit TfrmMain(const QString &AppDir = QString(), TFormSeams Seams = {});
    ~TfrmMain() override;

    // Components, in declaration order.
    QFrame *pnlMain = nullptr;
    QPlainTextEdit *memPrjInfo = nullptr;
    QPlainTextEdit *memInfo = nullptr;
    QFrame *Panel1 = nullptr;
    QTreeWidget *lstProjects = nullptr;
    QFrame *Panel2 = nullptr;
    QLabel *Label1 = nullptr;
    QComboBox *cbxPort = nullptr;
    QPushButton *btnConnect = nullptr;
    QPushButton *btnDisconnect = nullptr;
    QPushButton *btnMassEraze = nullptr;
    QPushButton *btnReset = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *btnProg = nullptr;
    QCheckBox *cbxInfo = nullptr;
    QPushButton *btnRead = nullptr;
    QPushButton *btnPsw = nullptr;
    QPushButton *btnGo = nullptr;
    QPushButton *btnBreak = nullptr;
    QPushButton *btnVerPatch = nullptr;
    QPushButton *btnOptions = nullptr;
    // Under the log pane: progress of a run and its elapsed time.
    QProgressBar *barProgress = nullptr;
    QLabel *lblElapsed = nullptr;

    // --- shell (Molvar_BSL_shell.cpp)
    void FormCreate();
    void FormDestroy();
    // Appends one line to the log pane memInfo.
    void Log(const QString &Line);
    // Path of a file in the program's folder, as the file system spells it
    // (a folder name need not be UTF-8).
    std::string AppFilePath(const std::string &Name) const;
    // Items that the log pane's context menu adds to its standard ones.
    QAction *mniSaveLog = nullptr;   // "Сохранить журнал..."
    QAction *mniClearLog = nullptr;  // "Очистить журнал"
    // Writes the log, as UTF-8, to a file chosen in a dialog.
    void mniSaveLogClick();
    void mniClearLogClick();

    // --- project list (Molvar_BSL_projects.cpp)
    void RefreshProjects();
    void AddProjectFile(const std::string &FileName);
    void FormActivate();
    void Button1Click();
    void lstProjectsSelectItem(QTreeWidgetItem *Item, bool Selected);

    // --- serial link and frames (Molvar_BSL_link.cpp)
    void cbxPortChange();
    void btnConnectClick();
    void btnDisconnectClick();
    void EnterBsl();
    void RunTarget();
    TBslResult BslSync();
    void BslChecksum(int Count, uint8_t &CKL, uint8_t &CKH);
    TBslResult BslCommand(uint8_t Cmd, uint16_t Addr, uint16_t Len, const uint8_t *Src, uint8_t *Dst);
    // The engine behind the handlers (one per window, on the port FPort).
    TBslEngine &Engine() { return *FEngine; }

    // --- device operations (Molvar_BSL_device.cpp)
    void btnProgClick();
    void ProgramDevice();
    TBslResult WriteBlock(const TMolvarBlock *Block, bool LoadPcFirst);
    TBslResult VerifyBlock(const TMolvarBlock *Block, bool LoadPcFirst, bool DumpDevice);
    void btnBreakClick();
    void btnResetClick();
    void btnMassErazeClick();
    void btnVerPatchClick();
    void btnPswClick();
    void btnGoClick();
    void btnReadClick();
    void btnOptionsClick();

    // True while a programming run or a single-step command is in progress.
    bool Running() const { return FRunning; }
    // Processes window events until no run or single step is in progress and
    // every line it logged is in the log pane (tests and scripted use).
    void WaitIdle();

protected:
    bool event(QEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    void CreateComponents();
    void ApplySeamDefaults();
    // Enables or disables every control that must not act during a run.
    void SetRunControls(bool Enabled);
    void ShowPrjInfo();
    // Starts Job on the worker thread with the run controls disabled; false
    // (nothing started) while another job runs. Progress shows the bar.
    bool StartJob(std::function<void()> Job, bool Progress);
    // Back on the GUI thread once a job ended: controls, bar, pending close.
    void JobDone();
    void CreateProgress();
    void InitEngine();
    friend class TWindowHost;

    QString FAppDir;                  // executable's folder with a trailing separator
    int32_t FPort = 0;                // selected port index + 1; 0 when none
    std::unique_ptr<TMolvarProject> FProject;

    TFormSeams FSeams;
    bool FActivated = false;           // FormActivate has run
    // Outer size from the settings that the window still has to take once its
    // frame is known (invalid when done).
    QSize FPendingOuterSize;
    std::string FAppDirBytes;          // FAppDir as the file system spells it
    std::string FProjectsDirBytes;     // the projects folder, as the file system spells it
    // Outer bounds the window last had while not minimized.
    QRect FLastOuter;
    bool FRunning = false;             // a run or a single step is in progress
    bool FClosePending = false;        // closing waits for the run to stop
    std::unique_ptr<TBslHost> FHost;   // the engine's way back to the window
    std::unique_ptr<TBslEngine> FEngine;
    std::thread FWorker;
    std::atomic<bool> FTraffic{false};   // "Информация" as the worker sees it
    std::atomic<bool> FShutdown{false};  // the window is going away
    QElapsedTimer FRunClock;
    QTimer *FTick = nullptr;           // refreshes the elapsed time
    // Enabled states saved while a run has the controls disabled.
    std::vector<std::pair<QWidget *, bool>> FRunSaved;
};
