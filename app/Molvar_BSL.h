#pragma once
// Main window of the programmer. It owns all state of the program and every
// device operation. Its implementation is split by subsystem:
//   Molvar_BSL_shell.cpp     creation, layout, settings, destruction
//   Molvar_BSL_projects.cpp  the project list and the summary pane
//   Molvar_BSL_link.cpp      port connection, control lines, loader frames
//   Molvar_BSL_device.cpp    programming sequence, block transfer, single steps

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <QMainWindow>
#include <QSize>
#include <QString>

#include "molvarprj.h"
#include "sio_api.h"

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// Result of one exchange with the bootstrap loader.
enum TBslResult : uint8_t {
    brOk = 0,      // acknowledged, or a well-formed data reply received
    brNak = 1,     // the loader refused, or a data reply is malformed
    brFailed = 2,  // no sync answer, no reply, a reply of no known kind, or abort
};

// Bootstrap-loader command codes.
enum : uint8_t {
    cmdRxPassword = 0x10,
    cmdRxBlock = 0x12,
    cmdTxBlock = 0x14,
    cmdMassErase = 0x18,
    cmdLoadPC = 0x1A,
};

// What the window needs from the outside world, replaceable by tests. Every
// member left empty (or null) is given the real behaviour by the window.
struct TFormSeams {
    TSioApi *Sio = nullptr;                                // the sio_* binding
    std::function<void(unsigned Ms)> Sleep;                // a pause of Ms milliseconds
    std::function<void(const QString &Text)> ErrorDialog;  // modal error dialog, one OK button
    // Plain modal message box: text, caption, one OK button, no icon.
    std::function<void(const QString &Text, const QString &Caption)> MessageBox;
    std::function<void()> ProcessMessages;                 // run all pending window events once
    // File dialog of "Сохранить журнал...": the path chosen, empty when cancelled.
    std::function<QString()> SaveLogDialog;
};

class TfrmMain : public QMainWindow
{
    Q_OBJECT
    friend struct TfrmMainProbe;  // tests read the private fields through it

public:
    // AppDir: the folder that holds settings.ini, projects/ and patch.txt,
    // with or without a trailing separator; empty means the executable's folder.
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

    // True while ProgramDevice runs.
    bool Running() const { return FRunning; }

protected:
    bool event(QEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    void CreateComponents();
    void ApplySeamDefaults();
    // Enables or disables every control that must not act during a run.
    void SetRunControls(bool Enabled);
    void ShowPrjInfo();
    // False (after logging why) when the block would pass the end of the
    // 16-bit address space.
    bool BlockFits(const TMolvarBlock *Block);

    QString FAppDir;                  // executable's folder with a trailing separator
    int32_t FPort = 0;                // selected port index + 1; 0 when none
    std::array<uint8_t, 304> FFrame{};  // the one frame buffer of all exchanges
    std::unique_ptr<TMolvarProject> FProject;
    std::unique_ptr<TMolvarProject> FPatch;
    bool FAbort = false;

    TFormSeams FSeams;
    bool FActivated = false;           // FormActivate has run
    // Outer size from the settings that the window still has to take once its
    // frame is known (invalid when done).
    QSize FPendingOuterSize;
    std::string FAppDirBytes;          // FAppDir as the file system spells it
    // Outer bounds the window last had while not minimized.
    QRect FLastOuter;
    bool FRunning = false;             // a programming run is in progress
    // Transmit and receive buffers of a programming run.
    std::array<uint8_t, 301> FTxBuf{};
    std::array<uint8_t, 301> FRxBuf{};
    // Enabled states saved while a run has the controls disabled.
    std::vector<std::pair<QWidget *, bool>> FRunSaved;
};
