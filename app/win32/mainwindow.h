#pragma once
// The main window as a native Windows program (common controls, no Qt): a
// view on the window's core (app/core/maincore.h), as the Qt window is. It
// lays out the controls of the form, binds their events to the core's
// handlers and shows what the core reports; everything else is the core's.
//   mainwindow_layout.cpp  the panels, the controls, their fonts and places
//   mainwindow.cpp         the core's reports, the events, the message loop
//   mainwindow_status.cpp  the status area, the project filter,
//                          the keys, the list's focus, the fit to the screen
//   mainwindow_ports.cpp   the port list's details and its new listings
//
// Places and sizes are those of the form at 96 dots per inch, scaled to the
// window's DPI (the program is per-monitor DPI aware).

#include "winapi.h"
#include <commctrl.h>
#include <commdlg.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "callqueue.h"
#include "controlids.h"
#include "resource.h"
#include "maincore.h"
#include "sio_api.h"
#include "utf16.h"   // Utf16, Utf8: the controls' text

namespace mainwin {

// Posted to the main window: run the core's queued calls.
inline constexpr UINT WM_APP_CORE = WM_APP + 1;
// Posted once the window has been shown: fill the project list (where the
// window was not activated on showing).
inline constexpr UINT WM_APP_SHOWN = WM_APP + 2;
inline constexpr UINT_PTR ElapsedTimer = 1;
// Lists the ports present (mainwindow_ports.cpp), every PortPollMs.
inline constexpr UINT_PTR PortTimer = 2;
inline constexpr UINT PortPollMs = 1500;
// A row of the port list, at 96 DPI.
inline constexpr int PortItemHeight = 15;

// Heights of the fixed parts of the form, at 96 DPI.
inline constexpr int MainPanelHeight = 241, LeftPanelWidth = 344, TopPanelHeight = 76;
inline constexpr int StripHeight = 18;  // the progress strip under the log
inline constexpr int StatusHeight = 58; // the status area under the strip
inline constexpr int FilterHeight = 22; // the filter field above the project list
// The client area of the design: up to its height pnlMain keeps its 241;
// of a taller window it takes half of the height beyond.
inline constexpr int DesignClientHeight = 460;

// Text with "\n" line ends as an edit control wants it, "\r\n" (UTF-8 and
// UTF-16 through utf16.h); a control's whole text.
std::wstring EditText(const std::string &Utf8Text);
std::wstring WindowText(HWND Control);

// ---------------------------------------------------------------- panels

// A panel: fills its area with the button face, draws its bevel, and passes
// its children's notifications up to the main window.
enum TBevel { bvNone, bvRaised, bvRaisedLowered };
inline constexpr const wchar_t *PanelClass = L"MolvarPanel";

LRESULT CALLBACK PanelProc(HWND Hwnd, UINT Msg, WPARAM W, LPARAM L);

class TMainWindow : private TMainView
{
public:
    explicit TMainWindow(HINSTANCE Instance);
    ~TMainWindow() override;
    bool Create();
    HWND Handle() const { return FHwnd; }
    TMainCore &Core() { return *FCore; }
    // Enter clicks the focused button, as Space does; Tab moves the focus.
    bool PreTranslate(MSG &Msg);

private:
    static LRESULT CALLBACK WndProc(HWND Hwnd, UINT Msg, WPARAM W, LPARAM L);
    static LRESULT CALLBACK EditProc(HWND Hwnd, UINT Msg, WPARAM W, LPARAM L, UINT_PTR Id, DWORD_PTR Ref);
    LRESULT Handle(UINT Msg, WPARAM W, LPARAM L);

    // TMainView
    void Post(std::function<void()> Call) override;
    bool OnWindowThread() const override { return std::this_thread::get_id() == FThread; }
    void AppendLog(const std::string &Line) override;
    void ShowProgress(int PerMille) override { ::SendMessageW(FBar, PBM_SETPOS, WPARAM(PerMille), 0); }
    void ErrorDialog(const std::string &Text) override;
    void MessageBox(const std::string &Text, const std::string &Caption) override;
    bool Question(const std::string &Text, const std::string &Caption) override;
    void CloseQuestion() override;
    void RunStateChanged(bool Running, bool Progress) override;
    void ConnectionChanged(bool Connected) override;
    void CloseNow() override { ::DestroyWindow(FHwnd); }
    void StatusChanged() override;

    int S(int Pixels) const { return ::MulDiv(Pixels, int(FDpi), 96); }
    HWND Panel(HWND Parent, int Id, TBevel Bevel);
    HWND Control(HWND Parent, const wchar_t *Class, const wchar_t *Text, DWORD Style, int Id);
    void CreateControls();
    void MakeFonts();
    void Layout();
    void Place(HWND Control, int X, int Y, int W, int H) const
    {
        ::MoveWindow(Control, S(X), S(Y), S(W), S(H), TRUE);
    }
    void OnCommand(int Id, int Code, HWND From);
    void OnListChanged(const NMLISTVIEW &Change);
    void OnPortEdited();
    // The port list (mainwindow_ports.cpp): its rows' height and what each
    // shows beside its name, the drop-down list's width, a new listing.
    void MeasurePortItem(MEASUREITEMSTRUCT &M) const;
    void DrawPortItem(const DRAWITEMSTRUCT &D) const;
    void SizePortList();
    void RefreshPorts();
    void RefreshProjects();
    // The rows of FRows that the filter lets show; the selected row stays
    // selected when shown, and takes the project with it when hidden.
    void FillList();
    void CreateStatus();
    // The status area's fonts (the verdict large and bold).
    void MakeStatusFonts();
    // pnlMain's height for a client area Height pixels high.
    int MainHeight(int Height) const;
    void LayoutStatus(int Top, int Width);
    // The verdict's colour for WM_CTLCOLORSTATIC.
    COLORREF VerdictColour() const;
    // A key of the main actions (F5, F9, Esc, F6, F7, Ctrl+F): true when taken.
    bool ActionKey(const MSG &Msg);
    // The list took the focus: a current row when it has none.
    void ListFocused();
    // The outer bounds from the settings made to fit the work area of the
    // monitor they open on.
    static TWindowRect FitToScreen(const TWindowRect &Stored);
    void SetRunControls(bool Enabled);
    void LogMenu(POINT At);
    void SaveLog();
    TWindowRect OuterRect() const;
    void StoreSettings();

    HINSTANCE FInstance;
    std::thread::id FThread = std::this_thread::get_id();
    HWND FHwnd = nullptr;
    UINT FDpi = 96;
    HFONT FFormFont = nullptr, FPaneFont = nullptr, FVerdictFont = nullptr, FBoldFont = nullptr;
    std::unique_ptr<TMainCore> FCore;
    TCallQueue FQueue;
    std::vector<TProjectRow> FRows;
    std::vector<std::pair<HWND, bool>> FRunSaved;
    TWindowPlace FPlace;
    bool FActivated = false, FRefreshing = false, FDestroyed = false;
    std::wstring FQuestion;   // the caption of the question that is open; empty when none is

    HWND pnlMain = nullptr, memPrjInfo = nullptr, memInfo = nullptr, Panel1 = nullptr, lstProjects = nullptr,
         Panel2 = nullptr, Label1 = nullptr, cbxPort = nullptr, btnConnect = nullptr, btnDisconnect = nullptr,
         btnMassEraze = nullptr, btnReset = nullptr, Button1 = nullptr, btnProg = nullptr, cbxInfo = nullptr,
         btnRead = nullptr, btnPsw = nullptr, btnGo = nullptr, btnBreak = nullptr, btnVerPatch = nullptr,
         btnOptions = nullptr, FBar = nullptr, FElapsed = nullptr;
    HWND pnlStatus = nullptr, lblVerdict = nullptr, lblVerdictDetail = nullptr, lblCounters = nullptr,
         btnResetCounters = nullptr, edtFilter = nullptr;
};

}  // namespace mainwin
