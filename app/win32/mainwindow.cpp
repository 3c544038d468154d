// The main window as a native Windows program (common controls, no Qt): a
// view on the window's core (app/core/maincore.h), as the Qt window is. It
// lays out the controls of the form, binds their events to the core's
// handlers and shows what the core reports; everything else is the core's.
//
// Places and sizes are those of the form at 96 dots per inch, scaled to the
// window's DPI (the program is per-monitor DPI aware).

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "controlids.h"
#include "maincore.h"
#include "sio_api.h"

namespace {

// Posted to the main window: run the core's queued calls.
constexpr UINT WM_APP_CORE = WM_APP + 1;
// Posted once the window has been shown: fill the project list (where the
// window was not activated on showing).
constexpr UINT WM_APP_SHOWN = WM_APP + 2;
constexpr UINT_PTR ElapsedTimer = 1;

// Heights of the fixed parts of the form, at 96 DPI.
constexpr int MainPanelHeight = 241, LeftPanelWidth = 344, TopPanelHeight = 76;
constexpr int StripHeight = 18;  // the progress strip under the log

std::wstring Wide(const std::string &Utf8)
{
    if (Utf8.empty())
        return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), int(Utf8.size()), nullptr, 0);
    std::wstring Out(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), int(Utf8.size()), Out.data(), n);
    return Out;
}

std::string Utf8(const std::wstring &Text)
{
    if (Text.empty())
        return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, Text.data(), int(Text.size()), nullptr, 0, nullptr, nullptr);
    std::string Out(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, Text.data(), int(Text.size()), Out.data(), n, nullptr, nullptr);
    return Out;
}

// Text with "\n" line ends as an edit control wants it, "\r\n".
std::wstring EditText(const std::string &Utf8Text)
{
    std::wstring In = Wide(Utf8Text), Out;
    Out.reserve(In.size() + In.size() / 16);
    for (wchar_t c : In) {
        if (c == L'\n')
            Out += L'\r';
        Out += c;
    }
    return Out;
}

std::wstring WindowText(HWND Control)
{
    const int n = ::GetWindowTextLengthW(Control);
    std::wstring Text(size_t(n) + 1, L'\0');
    const int got = ::GetWindowTextW(Control, Text.data(), n + 1);
    Text.resize(size_t(got > 0 ? got : 0));
    return Text;
}

// ---------------------------------------------------------------- panels

// A panel: fills its area with the button face, draws its bevel, and passes
// its children's notifications up to the main window.
enum TBevel { bvNone, bvRaised, bvRaisedLowered };
const wchar_t *const PanelClass = L"MolvarPanel";

LRESULT CALLBACK PanelProc(HWND Hwnd, UINT Msg, WPARAM W, LPARAM L)
{
    switch (Msg) {
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
        return ::SendMessageW(::GetAncestor(Hwnd, GA_ROOT), Msg, W, L);
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT Ps;
        const HDC Dc = ::BeginPaint(Hwnd, &Ps);
        RECT R;
        ::GetClientRect(Hwnd, &R);
        ::FillRect(Dc, &R, ::GetSysColorBrush(COLOR_BTNFACE));
        switch (TBevel(::GetWindowLongPtrW(Hwnd, GWLP_USERDATA))) {
        case bvRaised:
            ::DrawEdge(Dc, &R, BDR_RAISEDINNER, BF_RECT);
            break;
        case bvRaisedLowered:
            ::DrawEdge(Dc, &R, EDGE_BUMP, BF_RECT);
            break;
        case bvNone:
            break;
        }
        ::EndPaint(Hwnd, &Ps);
        return 0;
    }
    }
    return ::DefWindowProcW(Hwnd, Msg, W, L);
}

// ---------------------------------------------------------------- the window

class TMainWindow : private TMainView
{
public:
    explicit TMainWindow(HINSTANCE Instance);
    ~TMainWindow() override;
    bool Create();
    HWND Handle() const { return FHwnd; }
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
    void RunStateChanged(bool Running, bool Progress) override;
    void ConnectionChanged(bool Connected) override;
    void CloseNow() override { ::DestroyWindow(FHwnd); }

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
    void RefreshProjects();
    void SetRunControls(bool Enabled);
    void LogMenu(POINT At);
    void SaveLog();
    TWindowRect OuterRect() const;
    void StoreSettings();

    HINSTANCE FInstance;
    std::thread::id FThread = std::this_thread::get_id();
    HWND FHwnd = nullptr;
    UINT FDpi = 96;
    HFONT FFormFont = nullptr, FPaneFont = nullptr;
    std::unique_ptr<TMainCore> FCore;
    std::mutex FQueueLock;
    std::deque<std::function<void()>> FQueue;
    std::vector<TProjectRow> FRows;
    std::vector<std::pair<HWND, bool>> FRunSaved;
    TWindowPlace FPlace;
    bool FActivated = false, FRefreshing = false, FDestroyed = false;

    HWND pnlMain = nullptr, memPrjInfo = nullptr, memInfo = nullptr, Panel1 = nullptr, lstProjects = nullptr,
         Panel2 = nullptr, Label1 = nullptr, cbxPort = nullptr, btnConnect = nullptr, btnDisconnect = nullptr,
         btnMassEraze = nullptr, btnReset = nullptr, Button1 = nullptr, btnProg = nullptr, cbxInfo = nullptr,
         btnRead = nullptr, btnPsw = nullptr, btnGo = nullptr, btnBreak = nullptr, btnVerPatch = nullptr,
         btnOptions = nullptr, FBar = nullptr, FElapsed = nullptr;
};

TMainWindow::TMainWindow(HINSTANCE Instance) : FInstance(Instance)
{
    FCore = std::make_unique<TMainCore>(static_cast<TMainView &>(*this), SioBinding(), std::string());
}

TMainWindow::~TMainWindow()
{
    FCore->Shutdown();
    if (FFormFont)
        ::DeleteObject(FFormFont);
    if (FPaneFont)
        ::DeleteObject(FPaneFont);
}

bool TMainWindow::Create()
{
    WNDCLASSEXW Panel{};
    Panel.cbSize = sizeof Panel;
    Panel.lpfnWndProc = PanelProc;
    Panel.hInstance = FInstance;
    Panel.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    Panel.lpszClassName = PanelClass;
    ::RegisterClassExW(&Panel);

    WNDCLASSEXW Main{};
    Main.cbSize = sizeof Main;
    Main.lpfnWndProc = WndProc;
    Main.hInstance = FInstance;
    Main.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    Main.hIcon = ::LoadIconW(nullptr, IDI_APPLICATION);
    Main.hbrBackground = ::GetSysColorBrush(COLOR_BTNFACE);
    Main.lpszClassName = MOLVAR_MAIN_CLASS;
    if (!::RegisterClassExW(&Main))
        return false;

    // The outer bounds from the settings, applied as stored.
    const TWindowRect R = FCore->Settings().Rect;
    FHwnd = ::CreateWindowExW(WS_EX_CONTROLPARENT, MOLVAR_MAIN_CLASS, MOLVAR_MAIN_CAPTION,
                              WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, R.Left, R.Top, R.Width, R.Height, nullptr,
                              nullptr, FInstance, this);
    return FHwnd != nullptr;
}

HWND TMainWindow::Panel(HWND Parent, int Id, TBevel Bevel)
{
    const HWND P = ::CreateWindowExW(WS_EX_CONTROLPARENT, PanelClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN,
                                     0, 0, 0, 0, Parent, HMENU(INT_PTR(Id)), FInstance, nullptr);
    ::SetWindowLongPtrW(P, GWLP_USERDATA, LONG_PTR(Bevel));
    return P;
}

HWND TMainWindow::Control(HWND Parent, const wchar_t *Class, const wchar_t *Text, DWORD Style, int Id)
{
    return ::CreateWindowExW(0, Class, Text, WS_CHILD | WS_VISIBLE | Style, 0, 0, 0, 0, Parent,
                             HMENU(INT_PTR(Id)), FInstance, nullptr);
}

void TMainWindow::CreateControls()
{
    // Created in the order of the focus: the summary, the list, the tab stops
    // of Panel2 in their order, the log.
    pnlMain = Panel(FHwnd, idPnlMain, bvRaised);
    const DWORD Pane = WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL;
    memPrjInfo = ::CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE | Pane, 0, 0, 0, 0, pnlMain,
                                   HMENU(INT_PTR(idMemPrjInfo)), FInstance, nullptr);
    Panel1 = Panel(pnlMain, idPanel1, bvRaised);
    lstProjects = ::CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                                    WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL
                                        | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER,
                                    0, 0, 0, 0, Panel1, HMENU(INT_PTR(idLstProjects)), FInstance, nullptr);
    ListView_SetExtendedListViewStyle(lstProjects, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    LVCOLUMNW Col{};
    Col.mask = LVCF_TEXT | LVCF_WIDTH;
    Col.pszText = const_cast<wchar_t *>(L"Проект");
    ::SendMessageW(lstProjects, LVM_INSERTCOLUMNW, 0, LPARAM(&Col));
    Col.pszText = const_cast<wchar_t *>(L"Файл");
    ::SendMessageW(lstProjects, LVM_INSERTCOLUMNW, 1, LPARAM(&Col));

    Panel2 = Panel(Panel1, idPanel2, bvRaisedLowered);
    Label1 = Control(Panel2, L"STATIC", L"Порт:", SS_LEFT, idLabel1);
    cbxPort = Control(Panel2, WC_COMBOBOXW, L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL, idCbxPort);
    for (int i = 0; i < PortCount; ++i)
        ::SendMessageW(cbxPort, CB_ADDSTRING, 0, LPARAM(Wide(PortItemText(i)).c_str()));
    const DWORD Tab = WS_TABSTOP | BS_PUSHBUTTON, NoTab = BS_PUSHBUTTON;
    btnConnect = Control(Panel2, L"BUTTON", L"Подкл.", Tab, idBtnConnect);
    btnDisconnect = Control(Panel2, L"BUTTON", L"Откл.", Tab, idBtnDisconnect);
    // The service buttons lie below Panel2's 76 visible pixels: present and
    // enabled, but never seen and never reached with the Tab key.
    btnMassEraze = Control(Panel2, L"BUTTON", L"Очистить", NoTab, idBtnMassEraze);
    btnReset = Control(Panel2, L"BUTTON", L"Сброс", NoTab, idBtnReset);
    Button1 = Control(Panel2, L"BUTTON", L"Обновить", Tab, idButton1);
    btnProg = Control(Panel2, L"BUTTON", L"Записать", Tab, idBtnProg);
    cbxInfo = Control(Panel2, L"BUTTON", L"Информация", WS_TABSTOP | BS_AUTOCHECKBOX, idCbxInfo);
    btnRead = Control(Panel2, L"BUTTON", L"Считать", NoTab, idBtnRead);
    btnPsw = Control(Panel2, L"BUTTON", L"Пароль", NoTab, idBtnPsw);
    btnGo = Control(Panel2, L"BUTTON", L"Пуск", NoTab, idBtnGo);
    btnBreak = Control(Panel2, L"BUTTON", L"Прервать", Tab, idBtnBreak);
    // "&&" shows one ampersand and marks no access key.
    btnVerPatch = Control(Panel2, L"BUTTON", L"Ver&&Patch", NoTab, idBtnVerPatch);
    btnOptions = Control(Panel2, L"BUTTON", L"Свойства", NoTab, idBtnOptions);

    // The log: read, selected and copied, never typed into.
    memInfo = ::CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE | Pane | ES_READONLY, 0, 0, 0,
                                0, FHwnd, HMENU(INT_PTR(idMemInfo)), FInstance, nullptr);
    ::SendMessageW(memInfo, EM_SETLIMITTEXT, 0x7FFFFFFE, 0);
    ::SendMessageW(memPrjInfo, EM_SETLIMITTEXT, 0x7FFFFFFE, 0);
    ::SetWindowSubclass(memInfo, EditProc, 1, DWORD_PTR(this));
    ::SetWindowSubclass(memPrjInfo, EditProc, 2, DWORD_PTR(this));
    FBar = Control(FHwnd, PROGRESS_CLASSW, L"", 0, idBarProgress);
    ::SendMessageW(FBar, PBM_SETRANGE32, 0, 1000);
    FElapsed = Control(FHwnd, L"STATIC", L"", SS_RIGHT, idLblElapsed);

    MakeFonts();
    Layout();
    // Selected once the list has its width, so that its text shows from the start.
    const int Index = FCore->Settings().PortIndex;
    ::SendMessageW(cbxPort, CB_SETCURSEL, WPARAM(Index), 0);
    FCore->PortChanged(Index);
}

void TMainWindow::MakeFonts()
{
    if (FFormFont)
        ::DeleteObject(FFormFont);
    if (FPaneFont)
        ::DeleteObject(FPaneFont);
    // 8 point at 96 DPI: 11 pixels; the panes in a fixed-pitch face.
    FFormFont = ::CreateFontW(-S(11), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, RUSSIAN_CHARSET, OUT_DEFAULT_PRECIS,
                              CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Microsoft Sans Serif");
    FPaneFont = ::CreateFontW(-S(11), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, RUSSIAN_CHARSET, OUT_DEFAULT_PRECIS,
                              CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, FIXED_PITCH | FF_MODERN, L"Courier New");
    for (HWND C : {lstProjects, Label1, cbxPort, btnConnect, btnDisconnect, btnMassEraze, btnReset, Button1, btnProg,
                   cbxInfo, btnRead, btnPsw, btnGo, btnBreak, btnVerPatch, btnOptions, FElapsed})
        ::SendMessageW(C, WM_SETFONT, WPARAM(FFormFont), TRUE);
    for (HWND C : {memPrjInfo, memInfo})
        ::SendMessageW(C, WM_SETFONT, WPARAM(FPaneFont), TRUE);
}

// pnlMain keeps its height, Panel1 its width, Panel2 its height; the summary
// takes the rest of pnlMain's width, the log everything under pnlMain but for
// the progress strip.
void TMainWindow::Layout()
{
    RECT C;
    ::GetClientRect(FHwnd, &C);
    const int Cw = C.right, Ch = C.bottom;
    ::MoveWindow(pnlMain, 0, 0, Cw, S(MainPanelHeight), TRUE);
    ::MoveWindow(Panel1, S(1), S(1), S(LeftPanelWidth), S(MainPanelHeight - 2), TRUE);
    ::MoveWindow(memPrjInfo, S(1 + LeftPanelWidth), S(1), std::max(0, Cw - S(2 + LeftPanelWidth)),
                 S(MainPanelHeight - 2), TRUE);
    ::MoveWindow(Panel2, S(1), S(1), S(LeftPanelWidth - 2), S(TopPanelHeight), TRUE);
    ::MoveWindow(lstProjects, S(1), S(1 + TopPanelHeight), S(LeftPanelWidth - 2),
                 S(MainPanelHeight - 4 - TopPanelHeight), TRUE);
    RECT L;
    ::GetClientRect(lstProjects, &L);
    ::SendMessageW(lstProjects, LVM_SETCOLUMNWIDTH, 1, S(150));
    ::SendMessageW(lstProjects, LVM_SETCOLUMNWIDTH, 0, std::max(0L, L.right - S(150)));

    Place(Label1, 12, 16, 53, 13);
    Place(cbxPort, 44, 12, 97, 200);  // the height includes the drop-down list
    Place(btnConnect, 144, 12, 45, 21);
    Place(btnDisconnect, 192, 12, 45, 21);
    Place(cbxInfo, 244, 14, 85, 17);
    Place(Button1, 12, 44, 93, 25);
    Place(btnProg, 144, 44, 93, 25);
    Place(btnBreak, 244, 44, 93, 25);
    Place(btnPsw, 172, 80, 75, 25);
    Place(btnVerPatch, 92, 80, 75, 25);
    Place(btnReset, 12, 83, 75, 25);
    Place(btnRead, 12, 108, 75, 25);
    Place(btnGo, 92, 108, 75, 25);
    Place(btnMassEraze, 172, 108, 75, 25);
    Place(btnOptions, 12, 136, 70, 25);
    // Label1 is created first, so the port list lies above it where they overlap.
    ::SetWindowPos(Label1, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

    const int LogTop = S(MainPanelHeight), Strip = S(StripHeight);
    const int LogHeight = std::max(0, Ch - LogTop - Strip);
    ::MoveWindow(memInfo, 0, LogTop, Cw, LogHeight, TRUE);
    ::MoveWindow(FBar, S(2), LogTop + LogHeight + S(1), std::max(0, Cw - S(54)), S(16), TRUE);
    ::MoveWindow(FElapsed, std::max(0, Cw - S(50)), LogTop + LogHeight + S(2), S(48), S(14), TRUE);
}

// ---------------------------------------------------------------- core's way back

void TMainWindow::Post(std::function<void()> Call)
{
    {
        std::lock_guard<std::mutex> Lock(FQueueLock);
        FQueue.push_back(std::move(Call));
    }
    ::PostMessageW(FHwnd, WM_APP_CORE, 0, 0);
}

void TMainWindow::AppendLog(const std::string &Line)
{
    const int Length = ::GetWindowTextLengthW(memInfo);
    const std::wstring Text = (Length > 0 ? L"\r\n" : L"") + Wide(Line);
    ::SendMessageW(memInfo, EM_SETSEL, WPARAM(Length), LPARAM(Length));
    ::SendMessageW(memInfo, EM_REPLACESEL, FALSE, LPARAM(Text.c_str()));
    ::SendMessageW(memInfo, EM_SCROLLCARET, 0, 0);
}

void TMainWindow::ErrorDialog(const std::string &Text)
{
    ::MessageBoxW(FDestroyed ? nullptr : FHwnd, Wide(Text).c_str(), L"Ошибка", MB_OK | MB_ICONERROR);
}

void TMainWindow::MessageBox(const std::string &Text, const std::string &Caption)
{
    ::MessageBoxW(FHwnd, Wide(Text).c_str(), Wide(Caption).c_str(), MB_OK);
}

void TMainWindow::RunStateChanged(bool Running, bool Progress)
{
    SetRunControls(!Running);
    if (Running && Progress) {
        ::SendMessageW(FBar, PBM_SETPOS, 0, 0);
        ::SetWindowTextW(FElapsed, Wide(ElapsedText({})).c_str());
        ::SetTimer(FHwnd, ElapsedTimer, 200, nullptr);
    }
    if (!Running) {
        ::KillTimer(FHwnd, ElapsedTimer);
        ::SendMessageW(FBar, PBM_SETPOS, 0, 0);
        ::SetWindowTextW(FElapsed, L"");
    }
}

void TMainWindow::ConnectionChanged(bool Connected)
{
    ::EnableWindow(btnConnect, !Connected);
    ::EnableWindow(btnDisconnect, Connected);
    ::EnableWindow(cbxPort, !Connected);
}

void TMainWindow::SetRunControls(bool Enabled)
{
    if (!Enabled) {
        FRunSaved.clear();
        for (HWND C : {lstProjects, Button1, cbxPort, btnConnect, btnDisconnect, btnProg, btnReset, btnMassEraze,
                       btnVerPatch, btnPsw, btnGo, btnRead, btnOptions}) {
            FRunSaved.emplace_back(C, ::IsWindowEnabled(C) != FALSE);
            ::EnableWindow(C, FALSE);
        }
    } else {
        for (auto &[C, WasEnabled] : FRunSaved)
            ::EnableWindow(C, WasEnabled);
        FRunSaved.clear();
    }
}

// ---------------------------------------------------------------- project list

void TMainWindow::RefreshProjects()
{
    auto Rows = FCore->RefreshProjects();
    if (!Rows)
        return;
    FRefreshing = true;
    ::SendMessageW(lstProjects, LVM_DELETEALLITEMS, 0, 0);  // the summary keeps what it shows
    FRows = std::move(*Rows);
    for (size_t i = 0; i < FRows.size(); ++i) {
        const std::wstring Caption = Wide(FRows[i].Caption), File = Wide(FRows[i].Shown);
        LVITEMW Item{};
        Item.mask = LVIF_TEXT | LVIF_PARAM;
        Item.iItem = int(i);
        Item.pszText = const_cast<wchar_t *>(Caption.c_str());
        Item.lParam = LPARAM(i);
        const int At = int(::SendMessageW(lstProjects, LVM_INSERTITEMW, 0, LPARAM(&Item)));
        LVITEMW Sub{};
        Sub.iSubItem = 1;
        Sub.pszText = const_cast<wchar_t *>(File.c_str());
        ::SendMessageW(lstProjects, LVM_SETITEMTEXTW, WPARAM(At), LPARAM(&Sub));
    }
    FRefreshing = false;
}

void TMainWindow::OnListChanged(const NMLISTVIEW &Change)
{
    if (FRefreshing || !(Change.uChanged & LVIF_STATE) || !((Change.uNewState ^ Change.uOldState) & LVIS_SELECTED)
        || Change.iItem < 0 || FCore->Running())
        return;
    if (!(Change.uNewState & LVIS_SELECTED)) {
        // The operator took the highlight off the last row: what "Записать"
        // programs is what the window shows, so no project is current.
        if (::SendMessageW(lstProjects, LVM_GETSELECTEDCOUNT, 0, 0) == 0) {
            FCore->DropProject();
            ::SetWindowTextW(memPrjInfo, L"");
        }
        return;
    }
    const size_t Row = size_t(Change.lParam);
    if (Row >= FRows.size())
        return;
    if (const auto Summary = FCore->SelectProject(FRows[Row].File))
        ::SetWindowTextW(memPrjInfo, EditText(*Summary).c_str());
}

// A typed text equal to an item selects that item; any other text leaves no
// item selected (the text stays as typed).
void TMainWindow::OnPortEdited()
{
    const std::wstring Text = WindowText(cbxPort);
    int Found = -1;
    for (int i = 0; i < PortCount && Found < 0; ++i)
        if (Wide(PortItemText(i)) == Text)
            Found = i;
    if (Found >= 0) {
        ::SendMessageW(cbxPort, CB_SETCURSEL, WPARAM(Found), 0);
    } else {
        DWORD Start = 0, End = 0;
        ::SendMessageW(cbxPort, CB_GETEDITSEL, WPARAM(&Start), LPARAM(&End));
        ::SendMessageW(cbxPort, CB_SETCURSEL, WPARAM(-1), 0);  // clears the text
        ::SetWindowTextW(cbxPort, Text.c_str());
        ::SendMessageW(cbxPort, CB_SETEDITSEL, 0, MAKELPARAM(Start, End));
    }
    FCore->PortChanged(Found);
}

// ---------------------------------------------------------------- log pane

void TMainWindow::LogMenu(POINT At)
{
    const HMENU Menu = ::CreatePopupMenu();
    DWORD Start = 0, End = 0;
    ::SendMessageW(memInfo, EM_GETSEL, WPARAM(&Start), LPARAM(&End));
    ::AppendMenuW(Menu, MF_STRING | (Start == End ? MF_GRAYED : 0), idMniCopy, L"Копировать");
    ::AppendMenuW(Menu, MF_STRING, idMniSelectAll, L"Выделить всё");
    ::AppendMenuW(Menu, MF_SEPARATOR, 0, nullptr);
    ::AppendMenuW(Menu, MF_STRING, idMniSaveLog, L"Сохранить журнал...");
    ::AppendMenuW(Menu, MF_STRING, idMniClearLog, L"Очистить журнал");
    if (At.x == -1 && At.y == -1) {  // from the keyboard: at the pane's corner
        At = {0, 0};
        ::ClientToScreen(memInfo, &At);
    }
    ::TrackPopupMenu(Menu, TPM_RIGHTBUTTON, At.x, At.y, 0, FHwnd, nullptr);
    ::DestroyMenu(Menu);
}

// The log as UTF-8, a line end after every line, into a file chosen in a
// dialog that opens in the program's folder.
void TMainWindow::SaveLog()
{
    std::wstring Folder = Wide(FCore->AppDirText());
    for (wchar_t &c : Folder)
        if (c == L'/')
            c = L'\\';
    wchar_t File[MAX_PATH * 4] = L"log.txt";
    OPENFILENAMEW Ofn{};
    Ofn.lStructSize = sizeof Ofn;
    Ofn.hwndOwner = FHwnd;
    Ofn.lpstrFilter = L"Текстовые файлы (*.txt)\0*.txt\0Все файлы (*.*)\0*.*\0";
    Ofn.lpstrFile = File;
    Ofn.nMaxFile = DWORD(std::size(File));
    Ofn.lpstrInitialDir = Folder.c_str();
    Ofn.lpstrTitle = L"Сохранить журнал";
    Ofn.lpstrDefExt = L"txt";
    Ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
    if (!::GetSaveFileNameW(&Ofn))
        return;
    std::wstring Text = WindowText(memInfo), Plain;
    for (wchar_t c : Text)
        if (c != L'\r')
            Plain += c;
    if (!Plain.empty())
        Plain += L'\n';
    const std::string Bytes = Utf8(Plain);
    const HANDLE H = ::CreateFileW(File, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool Ok = H != INVALID_HANDLE_VALUE;
    if (Ok) {
        DWORD Written = 0;
        Ok = Bytes.empty()
             || (::WriteFile(H, Bytes.data(), DWORD(Bytes.size()), &Written, nullptr) && Written == Bytes.size());
        Ok = ::CloseHandle(H) && Ok;
    }
    if (!Ok)
        ErrorDialog("Не удаётся записать файл " + Utf8(File));
}

// ---------------------------------------------------------------- events

void TMainWindow::OnCommand(int Id, int Code, HWND From)
{
    if (From == cbxPort) {
        if (Code == CBN_SELCHANGE)
            FCore->PortChanged(int(::SendMessageW(cbxPort, CB_GETCURSEL, 0, 0)));
        else if (Code == CBN_EDITCHANGE)
            OnPortEdited();
        return;
    }
    if (From && Code != BN_CLICKED)
        return;
    switch (Id) {
    case idBtnConnect:
        FCore->Connect();
        break;
    case idBtnDisconnect:
        FCore->Disconnect();
        break;
    case idButton1:
        RefreshProjects();
        break;
    case idBtnProg:
        FCore->Program();
        break;
    case idBtnBreak:
        FCore->Abort();
        break;
    case idBtnReset:
        FCore->Reset();
        break;
    case idBtnMassEraze:
        FCore->MassErase();
        break;
    case idBtnVerPatch:
        FCore->VerPatch();
        break;
    case idBtnPsw:
        FCore->Password();
        break;
    case idBtnGo:
        FCore->Go();
        break;
    case idBtnRead:
        FCore->Read();
        break;
    case idBtnOptions:
        break;
    case idCbxInfo:
        FCore->SetTraffic(::SendMessageW(cbxInfo, BM_GETCHECK, 0, 0) == BST_CHECKED);
        break;
    case idMniCopy:
        ::SendMessageW(memInfo, WM_COPY, 0, 0);
        break;
    case idMniSelectAll:
        ::SendMessageW(memInfo, EM_SETSEL, 0, -1);
        break;
    case idMniSaveLog:
        SaveLog();
        break;
    case idMniClearLog:
        ::SetWindowTextW(memInfo, L"");
        break;
    }
}

TWindowRect TMainWindow::OuterRect() const
{
    RECT R;
    ::GetWindowRect(FHwnd, &R);
    return {R.left, R.top, R.right - R.left, R.bottom - R.top};
}

void TMainWindow::StoreSettings()
{
    const TWindowRect Outer = FPlace.ToStore(OuterRect(), ::IsIconic(FHwnd) != FALSE);
    const int Port = int(::SendMessageW(cbxPort, CB_GETCURSEL, 0, 0));
    if (const auto Failed = FCore->StoreSettings(Outer, Port))
        ErrorDialog(*Failed);
}

LRESULT CALLBACK TMainWindow::EditProc(HWND Hwnd, UINT Msg, WPARAM W, LPARAM L, UINT_PTR, DWORD_PTR Ref)
{
    auto *Self = reinterpret_cast<TMainWindow *>(Ref);
    if (Msg == WM_CONTEXTMENU && Hwnd == Self->memInfo) {
        Self->LogMenu({short(LOWORD(L)), short(HIWORD(L))});
        return 0;
    }
    if (Msg == WM_GETDLGCODE) {
        // Tab moves the focus on, as from any other control.
        LRESULT Code = ::DefSubclassProc(Hwnd, Msg, W, L);
        const MSG *M = reinterpret_cast<const MSG *>(L);
        if (M && M->message == WM_KEYDOWN && M->wParam == VK_TAB)
            Code &= ~(DLGC_WANTALLKEYS | DLGC_WANTTAB | DLGC_WANTMESSAGE);
        return Code;
    }
    return ::DefSubclassProc(Hwnd, Msg, W, L);
}

LRESULT CALLBACK TMainWindow::WndProc(HWND Hwnd, UINT Msg, WPARAM W, LPARAM L)
{
    TMainWindow *Self;
    if (Msg == WM_NCCREATE) {
        Self = static_cast<TMainWindow *>(reinterpret_cast<CREATESTRUCTW *>(L)->lpCreateParams);
        Self->FHwnd = Hwnd;
        ::SetWindowLongPtrW(Hwnd, GWLP_USERDATA, LONG_PTR(Self));
    } else {
        Self = reinterpret_cast<TMainWindow *>(::GetWindowLongPtrW(Hwnd, GWLP_USERDATA));
    }
    return Self ? Self->Handle(Msg, W, L) : ::DefWindowProcW(Hwnd, Msg, W, L);
}

LRESULT TMainWindow::Handle(UINT Msg, WPARAM W, LPARAM L)
{
    switch (Msg) {
    case WM_CREATE: {
        using TGetDpi = UINT(WINAPI *)(HWND);
        const auto GetDpi = reinterpret_cast<TGetDpi>(
            reinterpret_cast<void *>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
        if (GetDpi)
            FDpi = GetDpi(FHwnd);
        if (FDpi == 0)
            FDpi = 96;
        CreateControls();
        return 0;
    }
    case WM_DPICHANGED: {
        FDpi = HIWORD(W);
        MakeFonts();
        const RECT *R = reinterpret_cast<const RECT *>(L);
        ::SetWindowPos(FHwnd, nullptr, R->left, R->top, R->right - R->left, R->bottom - R->top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        Layout();
        return 0;
    }
    case WM_SIZE:
    case WM_MOVE:
        if (Msg == WM_SIZE && pnlMain)
            Layout();
        FPlace.Seen(OuterRect(), ::IsIconic(FHwnd) != FALSE);
        return 0;
    case WM_ACTIVATE:
        // The project list is filled once, when the window is first activated.
        if (LOWORD(W) != WA_INACTIVE && !FActivated) {
            FActivated = true;
            RefreshProjects();
        }
        break;
    case WM_APP_SHOWN:
        if (!FActivated) {
            FActivated = true;
            RefreshProjects();
        }
        return 0;
    case WM_APP_CORE:
        for (;;) {
            std::function<void()> Call;
            {
                std::lock_guard<std::mutex> Lock(FQueueLock);
                if (FQueue.empty())
                    break;
                Call = std::move(FQueue.front());
                FQueue.pop_front();
            }
            Call();
        }
        return 0;
    case WM_TIMER:
        if (W == ElapsedTimer)
            ::SetWindowTextW(FElapsed, Wide(ElapsedText(FCore->Elapsed())).c_str());
        return 0;
    case WM_COMMAND:
        OnCommand(LOWORD(W), HIWORD(W), reinterpret_cast<HWND>(L));
        return 0;
    case WM_NOTIFY: {
        const NMHDR *H = reinterpret_cast<const NMHDR *>(L);
        if (H->hwndFrom == lstProjects && H->code == LVN_ITEMCHANGED)
            OnListChanged(*reinterpret_cast<const NMLISTVIEW *>(L));
        return 0;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT: {
        // Both panes (the log, read-only, asks as a static) on the button face.
        const HDC Dc = reinterpret_cast<HDC>(W);
        ::SetBkColor(Dc, ::GetSysColor(COLOR_BTNFACE));
        ::SetTextColor(Dc, ::GetSysColor(COLOR_WINDOWTEXT));
        return LRESULT(::GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_CLOSE:
        // A run in progress is asked to stop before its next exchange; the
        // window closes by itself once it has.
        if (FCore->CloseRequested())
            ::DestroyWindow(FHwnd);
        return 0;
    case WM_DESTROY:
        FCore->Shutdown();
        FDestroyed = true;  // a box of the settings stands alone now
        StoreSettings();
        ::PostQuitMessage(0);
        return 0;
    case WM_NCDESTROY:
        ::SetWindowLongPtrW(FHwnd, GWLP_USERDATA, 0);
        break;
    }
    return ::DefWindowProcW(FHwnd, Msg, W, L);
}

bool TMainWindow::PreTranslate(MSG &Msg)
{
    if (Msg.message == WM_KEYDOWN && Msg.wParam == VK_RETURN && (Msg.lParam & (1 << 30)) == 0) {
        wchar_t Class[16] = L"";
        ::GetClassNameW(Msg.hwnd, Class, int(std::size(Class)));
        const LONG_PTR Style = ::GetWindowLongPtrW(Msg.hwnd, GWL_STYLE);
        if (std::wstring(Class) == L"Button" && (Style & BS_TYPEMASK) == BS_PUSHBUTTON) {
            ::SendMessageW(Msg.hwnd, BM_CLICK, 0, 0);
            return true;
        }
    }
    return FHwnd && ::IsDialogMessageW(FHwnd, &Msg);
}

}  // namespace

int WINAPI WinMain(HINSTANCE Instance, HINSTANCE, LPSTR, int Show)
{
    INITCOMMONCONTROLSEX Icc{sizeof(INITCOMMONCONTROLSEX), ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&Icc);
    TMainWindow Window(Instance);
    if (!Window.Create())
        return 1;
    ::ShowWindow(Window.Handle(), Show);
    ::UpdateWindow(Window.Handle());
    ::PostMessageW(Window.Handle(), WM_APP_SHOWN, 0, 0);
    MSG Msg;
    while (::GetMessageW(&Msg, nullptr, 0, 0) > 0) {
        if (Window.PreTranslate(Msg))
            continue;
        ::TranslateMessage(&Msg);
        ::DispatchMessageW(&Msg);
    }
    return int(Msg.wParam);
}
