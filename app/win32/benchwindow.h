#pragma once
// The bench view of the native Windows window: several boards programmed at
// once, a view on the bench core (app/core/benchcore.h), as the Qt bench view
// is. A top-level window of its own that takes the single-board window's
// place while the operator works on the bench: the ticked ports, the
// project, "Записать" and "Прервать" for all, one tile per board (port,
// device, progress, green or red verdict, the failing step) and the tally.
// Ctrl+B in either window, or "Один блок", switches.

#include "winapi.h"
#include <commctrl.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "benchcore.h"
#include "benchids.h"
#include "callqueue.h"
#include "maincore.h"

namespace mainwin {

// Posted to the bench window: run the core's queued calls.
inline constexpr UINT WM_APP_BENCH = WM_APP + 10;

class TBenchWindow : private TBenchView
{
public:
    // Main: the single-board window and its core, whose settings, folders
    // and port map the bench shares.
    TBenchWindow(HINSTANCE Instance, HWND Main, TMainCore &MainCore, TSioApi &Sio);
    ~TBenchWindow() override;
    bool Create();
    HWND Handle() const { return FHwnd; }
    // [Bench] Active: the program opens on the bench.
    bool Active() const { return FCore->Settings().Active; }
    // The views change places (refused while either runs); each writes [Bench] Active.
    void ShowBench();
    void ShowSingle();
    // Ctrl+B in either window, and idBenchSwitch posted to either: the views
    // change places. True when Msg was that.
    bool PreTranslate(MSG &Msg);

private:
    static LRESULT CALLBACK WndProc(HWND Hwnd, UINT Msg, WPARAM W, LPARAM L);
    LRESULT Handle(UINT Msg, WPARAM W, LPARAM L);

    // TBenchView
    void Post(std::function<void()> Call) override;
    bool OnWindowThread() const override { return std::this_thread::get_id() == FThread; }
    void TilesChanged() override;
    void TileChanged(size_t Index) override;
    void BenchRunning(bool Running) override;
    void StartRefused(const std::string &Reason) override;

    // The controls as a run (Running) or none wants them.
    void EnableControls(bool Running);
    void ClosePending();
    int S(int Pixels) const { return ::MulDiv(Pixels, int(FDpi), 96); }
    static std::wstring WindowTextOf(HWND H);
    void CreateControls();
    void LogNotes();
    HWND Control(const wchar_t *Class, const wchar_t *Text, DWORD Style, int Id, int X, int Y, int W, int H);
    void FillProjects();
    void ShowTally();
    void Store(bool Active);
    void Box(const std::string &Text);

    HINSTANCE FInstance;
    HWND FMain;
    TMainCore &FMainCore;
    std::thread::id FThread = std::this_thread::get_id();
    HWND FHwnd = nullptr;
    UINT FDpi = 96;
    HFONT FFont = nullptr;
    HBRUSH FGreen = nullptr, FRed = nullptr;
    std::unique_ptr<TBenchCore> FCore;
    TCallQueue FQueue;
    std::vector<TProjectRow> FRows;
    std::vector<HWND> FTileControls;
    HWND FProject = nullptr, FProg = nullptr, FBreak = nullptr, FSingle = nullptr, FTally = nullptr;
    std::vector<HWND> FPorts;
    bool FClosePending = false;
};

}  // namespace mainwin
