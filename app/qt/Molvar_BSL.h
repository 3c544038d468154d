#pragma once
// Main window of the programmer, the Qt view on the window's core
// (core/maincore.h), which holds the program's state and logic: the settings,
// the project list, the port, and the device commands run on a worker thread
// (the loader protocol itself is the engine's, bsl/). The window draws the
// controls, binds their events to the core's handlers and shows what the core
// reports. Its implementation is split by subsystem:
//   Molvar_BSL_shell.cpp     creation, layout, settings, log pane, destruction
//   Molvar_BSL_projects.cpp  the project list and the summary pane
//   Molvar_BSL_link.cpp      port choice and connection
//   Molvar_BSL_device.cpp    the device commands, the run's progress strip
//   Molvar_BSL_status.cpp    the status area (the runs' verdict and the
//                            boards' counters), the keys, the icon and the
//                            window's fit to its screen

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QMainWindow>
#include <QSize>
#include <QString>

#include "maincore.h"

class QAction;
class QIcon;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMessageBox;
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
    // Modal question: text, caption, Yes and No (No the default), a warning
    // icon; true for Yes. The window's own box also closes as No when the
    // run is aborted or the window closed while it is open.
    std::function<bool(const QString &Text, const QString &Caption)> Question;
    // File dialog of "Сохранить журнал...", opened at Start (a file name in
    // the program's folder): the path chosen, empty when cancelled.
    std::function<QString(const QString &Start)> SaveLogDialog;
    // The serial devices present (the port list's entries); left empty the
    // core lists the system's own.
    std::function<std::vector<TSerialPortInfo>()> ListPorts;
};

// Installs Qt's own Russian texts (file dialogs, the standard context menus)
// into the application; false when the translation files are missing.
bool LoadQtTranslations();

// The program's icon (app/icons), in each of its sizes.
QIcon ProgramIcon();

class TfrmMain : public QMainWindow, private TMainView
{
    Q_OBJECT
    friend struct TfrmMainProbe;  // tests read the private fields through it

public:
    // AppDir: the folder that holds settings.ini, projects/ and patch.txt,
    // with or without a trailing separator; empty means the executable's folder.
    explicit TfrmMain(const QString &AppDir = QString(), TFormSeams Seams = {});
    // Stops a run still in progress, then stores the settings.
    ~TfrmMain() override;

    // Components, in declaration order. They keep the names (and spellings,
    // btnMassEraze among them) the window's form has always had: the Win32
    // window, the tests and the operators' notes refer to them by these names.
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
    // Under the progress strip: the verdict of the runs, read from afar, and
    // the boards passed and failed since the start.
    QFrame *pnlStatus = nullptr;
    QLabel *lblVerdict = nullptr;        // "Ожидание", the step and its %, "Готово", "Ошибка"
    QLabel *lblVerdictDetail = nullptr;  // the time, or the failing step and the reason
    QLabel *lblCounters = nullptr;       // "Годных: N  Брак: M"
    QPushButton *btnResetCounters = nullptr;
    // Above the project list: shows only the rows whose name or file holds its text.
    QLineEdit *edtFilter = nullptr;

    // --- shell (Molvar_BSL_shell.cpp)
    void FormCreate();
    void FormDestroy();
    // Appends one line to the log pane memInfo.
    void Log(const QString &Line);
    // Path of a file in the program's folder, as the file system spells it
    // (a folder name need not be UTF-8).
    std::string AppFilePath(const std::string &Name) const { return FCore->AppFilePath(Name); }
    // Items that the log pane's context menu adds to its standard ones.
    QAction *mniSaveLog = nullptr;   // "Сохранить журнал..."
    QAction *mniClearLog = nullptr;  // "Очистить журнал"
    // Writes the log, as UTF-8, to a file chosen in a dialog.
    void mniSaveLogClick();
    void mniClearLogClick();

    // --- project list (Molvar_BSL_projects.cpp)
    void RefreshProjects();
    void FormActivate();
    void Button1Click();
    void lstProjectsSelectItem(QTreeWidgetItem *Item, bool Selected);
    // Hides the rows that the filter field's text does not match; a selected
    // row that is hidden loses its selection (no project is current then).
    void ApplyFilter();

    // --- serial link (Molvar_BSL_link.cpp)
    // What each item of cbxPort shows beside its name, in its drop-down list
    // and its tool tip (the item data of this role; the item texts stay
    // "COM 1" .. "COM 20").
    static constexpr int PortDetailRole = Qt::UserRole + 1;
    // Milliseconds between two listings of the ports present.
    static constexpr int PortPollMs = 1500;
    void cbxPortChange();
    // A text typed into the box that matches no item.
    void cbxPortTyped(const QString &Text);
    // Lists the ports present again; the items' details follow.
    void RefreshPorts();
    void btnConnectClick();
    void btnDisconnectClick();

    // --- device operations (Molvar_BSL_device.cpp)
    void btnProgClick();
    void ProgramDevice();
    void btnBreakClick();
    void btnResetClick();
    void btnMassErazeClick();
    void btnVerPatchClick();
    void btnPswClick();
    void btnGoClick();
    void btnReadClick();
    void btnOptionsClick();

    // The window's logic, and the engine behind the handlers (one per window,
    // on the port FPort).
    TMainCore &Core() { return *FCore; }
    TBslEngine &Engine() { return FCore->Engine(); }
    // True while a programming run or a single-step command is in progress.
    bool Running() const { return FCore->Running(); }
    // Processes window events until no run or single step is in progress and
    // every line it logged is in the log pane (tests and scripted use).
    void WaitIdle();

protected:
    bool event(QEvent *e) override;
    // The project list's focus: a current row when it comes, a redraw of the
    // focus frame when it comes and goes.
    bool eventFilter(QObject *Watched, QEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    // TMainView: what the core reports.
    void Post(std::function<void()> Call) override;
    bool OnWindowThread() const override;
    void AppendLog(const std::string &Line) override { Log(QString::fromStdString(Line)); }
    void ShowProgress(int PerMille) override;
    void ErrorDialog(const std::string &Text) override { FSeams.ErrorDialog(QString::fromStdString(Text)); }
    void MessageBox(const std::string &Text, const std::string &Caption) override
    {
        FSeams.MessageBox(QString::fromStdString(Text), QString::fromStdString(Caption));
    }
    bool Question(const std::string &Text, const std::string &Caption) override
    {
        return FSeams.Question(QString::fromStdString(Text), QString::fromStdString(Caption));
    }
    void CloseQuestion() override;
    void RunStateChanged(bool Running, bool Progress) override;
    void ConnectionChanged(bool Connected) override;
    void CloseNow() override { close(); }
    void StatusChanged() override;

    void CreateComponents();
    // The drop-down list's details and the timer that lists the ports.
    void SetUpPortList();
    void ShowPortDetails();
    void ApplySeamDefaults();
    // Enables or disables every control that must not act during a run.
    void SetRunControls(bool Enabled);
    void CreateProgress();
    void CreateStatus();
    // The keys of the main actions, the visible focus of the project list.
    void CreateKeys();
    // The outer bounds made to fit the available area of the screen the
    // window opens on.
    void FitToScreen();

    TFormSeams FSeams;
    std::unique_ptr<TMainCore> FCore;
    QMessageBox *FQuestionBox = nullptr;  // the window's own question while it is open
    bool FActivated = false;           // FormActivate has run
    bool FRefreshing = false;          // the list's rows are being replaced
    // Outer size from the settings that the window still has to take once its
    // frame is known (invalid when done).
    QSize FPendingOuterSize;
    TWindowPlace FPlace;               // what is stored at exit
    QTimer *FTick = nullptr;           // refreshes the elapsed time
    QTimer *FPortPoll = nullptr;       // lists the ports present every PortPollMs
    bool FPortsReady = false;          // start-up done: a pick of the list is the operator's
    // Enabled states saved while a run has the controls disabled.
    std::vector<std::pair<QWidget *, bool>> FRunSaved;
};
