#pragma once
// The bench view of the Qt window: several boards programmed at once, a view
// on the bench core (core/benchcore.h). A window of its own that takes the
// single-board window's place while the operator works on the bench: the
// ports that have a board ticked, the project, "Записать" for all of them and
// "Прервать" for all, one tile per board (port, device, progress, verdict,
// the failing step) and the tally. Ctrl+B, or "Один блок", switches back.

#include <functional>
#include <memory>
#include <vector>

#include <QWidget>

#include "benchcore.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class TfrmMain;

class TfrmBench : public QWidget, private TBenchView
{
    Q_OBJECT

public:
    // Main: the single-board window whose settings, folders and port map
    // the bench shares; Sio: the binding both use.
    TfrmBench(TfrmMain &Main, TSioApi &Sio);
    ~TfrmBench() override;

    TBenchCore &Core() { return *FCore; }

    // The views change places: the bench takes the single-board window's
    // place and size, at least its own smallest (refused while either runs;
    // the single-board port is closed first, a bench board may need it), or
    // gives it back. Each writes [Bench] Active.
    void ShowBench();
    void ShowSingle();

    QComboBox *cbxProject = nullptr;
    QPushButton *btnProg = nullptr;    // "Записать"
    QPushButton *btnBreak = nullptr;   // "Прервать"
    QPushButton *btnSingle = nullptr;  // "Один блок"
    std::vector<QCheckBox *> chkPorts; // "COM 1" .. "COM 20"
    QLabel *lblTally = nullptr;
    // One board's tile.
    struct TTile {
        QFrame *Frame = nullptr;
        QLabel *Port = nullptr, *Device = nullptr, *Verdict = nullptr, *Step = nullptr;
        QProgressBar *Bar = nullptr;
    };
    std::vector<TTile> Tiles;

    // Processes events until no run is on (tests and scripted use).
    void WaitIdle();
    // The box shown instead of a run that could not start, or of a problem
    // at its end (tests replace it).
    std::function<void(const QString &Text)> ErrorBox;

protected:
    void closeEvent(QCloseEvent *e) override;

private:
    // TBenchView
    void Post(std::function<void()> Call) override;
    bool OnWindowThread() const override;
    void TilesChanged() override;
    void TileChanged(size_t Index) override;
    void BenchRunning(bool Running) override;
    void StartRefused(const std::string &Reason) override;

    // The controls as a run (Running) or none wants them.
    void EnableControls(bool Running);
    // Closes the window when a close waited for the run to end.
    void ClosePending();
    void FillProjects();
    void ShowTally();
    void Store(bool Active);

    TfrmMain &FMain;
    std::unique_ptr<TBenchCore> FCore;
    QGridLayout *FTileGrid = nullptr;
    bool FClosePending = false;
};

// Ctrl+B in the single-board window switches to Bench; when [Bench] Active
// is set, the bench view is shown at start in its place, otherwise Main.
void ShowWithBench(TfrmMain &Main, TfrmBench &Bench);
