// The native bench window (benchwindow.h): its controls, the core's reports
// and the switch between the views.
#include "benchwindow.h"

#include <algorithm>

#include "controlids.h"
#include "utf16.h"

namespace mainwin {

namespace {

// Places at 96 DPI.
constexpr int Margin = 8, TopRow = 8, PortsTop = 40, PortRowHeight = 22, PortWidth = 86;
constexpr int PortColumns = 10, TileColumns = 4, TileWidth = 210, TileHeight = 112, TileGap = 8;
// The tally: two lines as wide as the tiles (the second for what became of
// the records).
constexpr int TilesTop = PortsTop + 2 * PortRowHeight + 8, TallyHeight = 36;
constexpr int TallyWidth = TileColumns * (TileWidth + TileGap) - TileGap, TallyLines = 32;
constexpr COLORREF Green = RGB(0x2e, 0x7d, 0x32), Red = RGB(0xc6, 0x28, 0x28);

// The tile rows the window has room for at least.
constexpr int MinTileRows = 2;

int TileRows(size_t Tiles)
{
    return std::max(MinTileRows, int((Tiles + TileColumns - 1) / TileColumns));
}

}  // namespace

TBenchWindow::TBenchWindow(HINSTANCE Instance, HWND Main, TMainCore &MainCore, TSioApi &Sio)
    : FInstance(Instance), FMain(Main), FMainCore(MainCore)
{
    FCore = std::make_unique<TBenchCore>(static_cast<TBenchView &>(*this), Sio, MainCore.Settings(),
                                         MainCore.AppDir(), MainCore.ProjectsDir());
    FGreen = ::CreateSolidBrush(Green);
    FRed = ::CreateSolidBrush(Red);
}

TBenchWindow::~TBenchWindow()
{
    // The boards stop before the window they report to goes away.
    FCore.reset();
    if (FHwnd && ::IsWindow(FHwnd))
        ::DestroyWindow(FHwnd);
    for (HGDIOBJ O : {HGDIOBJ(FFont), HGDIOBJ(FGreen), HGDIOBJ(FRed)})
        if (O)
            ::DeleteObject(O);
}

bool TBenchWindow::Create()
{
    WNDCLASSEXW Class{};
    Class.cbSize = sizeof Class;
    Class.lpfnWndProc = WndProc;
    Class.hInstance = FInstance;
    Class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    Class.hbrBackground = ::GetSysColorBrush(COLOR_BTNFACE);
    Class.lpszClassName = MOLVAR_BENCH_CLASS;
    Class.hIcon = ::LoadIconW(FInstance, MAKEINTRESOURCEW(1));
    ::RegisterClassExW(&Class);
    std::wstring Caption = WindowTextOf(FMain) + L" - несколько плат";
    FHwnd = ::CreateWindowExW(0, MOLVAR_BENCH_CLASS, Caption.c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                              CW_USEDEFAULT, CW_USEDEFAULT, 900, 480, nullptr, nullptr, FInstance, this);
    return FHwnd != nullptr;
}

std::wstring TBenchWindow::WindowTextOf(HWND H)
{
    const int n = ::GetWindowTextLengthW(H);
    std::wstring Text(size_t(n) + 1, L'\0');
    const int Got = ::GetWindowTextW(H, Text.data(), n + 1);
    Text.resize(size_t(Got > 0 ? Got : 0));
    return Text;
}

HWND TBenchWindow::Control(const wchar_t *Class, const wchar_t *Text, DWORD Style, int Id, int X, int Y, int W, int H)
{
    const HWND C = ::CreateWindowExW(0, Class, Text, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | Style, S(X), S(Y), S(W),
                                     S(H), FHwnd, reinterpret_cast<HMENU>(INT_PTR(Id)), FInstance, nullptr);
    ::SendMessageW(C, WM_SETFONT, WPARAM(FFont), FALSE);
    return C;
}

void TBenchWindow::CreateControls()
{
    using TGetDpi = UINT(WINAPI *)(HWND);
    const auto GetDpi = reinterpret_cast<TGetDpi>(
        reinterpret_cast<void *>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    FDpi = GetDpi ? GetDpi(FHwnd) : 96;
    if (FDpi == 0)
        FDpi = 96;
    FFont = ::CreateFontW(-S(11), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                          CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Tahoma");
    Control(L"Static", L"Проект:", SS_LEFT, -1, Margin, TopRow + 4, 50, 16);
    FProject = Control(L"ComboBox", L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, idBenchProject, 60, TopRow, 470, 200);
    FProg = Control(L"Button", L"Записать", BS_PUSHBUTTON | WS_TABSTOP, idBenchProg, 540, TopRow, 100, 24);
    FBreak = Control(L"Button", L"Прервать", BS_PUSHBUTTON | WS_TABSTOP | WS_DISABLED, idBenchBreak, 646, TopRow, 100, 24);
    FSingle = Control(L"Button", L"Один блок", BS_PUSHBUTTON | WS_TABSTOP, idBenchSingle, 752, TopRow, 100, 24);
    for (int n = 1; n <= PortCount; ++n) {
        const HWND Box = Control(L"Button", Utf16(PortItemText(n - 1)).c_str(), BS_AUTOCHECKBOX | WS_TABSTOP,
                                 idBenchPort1 + n - 1, Margin + ((n - 1) % PortColumns) * PortWidth,
                                 PortsTop + ((n - 1) / PortColumns) * PortRowHeight, PortWidth - 6, 18);
        ::SendMessageW(Box, BM_SETCHECK, FCore->Ticked(n) ? BST_CHECKED : BST_UNCHECKED, 0);
        FPorts.push_back(Box);
    }
    FTally = Control(L"Static", L"", SS_LEFT, idBenchTally, Margin, TilesTop, TallyWidth, TallyLines);
    FillProjects();
    TilesChanged();
    LogNotes();
}

// The settings' notes go to the single-board window's log, as its own do.
void TBenchWindow::LogNotes()
{
    struct TSearch {
        HWND Found;
    } Search{nullptr};
    ::EnumChildWindows(
        FMain,
        [](HWND H, LPARAM L) -> BOOL {
            if (::GetDlgCtrlID(H) != idMemInfo)
                return TRUE;
            reinterpret_cast<TSearch *>(L)->Found = H;
            return FALSE;
        },
        LPARAM(&Search));
    if (!Search.Found)
        return;
    for (const std::string &Note : FCore->TakeNotes()) {
        const int Length = ::GetWindowTextLengthW(Search.Found);
        const std::wstring Text = (Length > 0 ? L"\r\n" : L"") + Utf16(Note);
        ::SendMessageW(Search.Found, EM_SETSEL, WPARAM(Length), LPARAM(Length));
        ::SendMessageW(Search.Found, EM_REPLACESEL, FALSE, LPARAM(Text.c_str()));
    }
}

void TBenchWindow::FillProjects()
{
    FRows = FCore->ProjectRows();
    ::SendMessageW(FProject, CB_RESETCONTENT, 0, 0);
    int Current = -1;
    for (size_t i = 0; i < FRows.size(); ++i) {
        const std::wstring Item = Utf16(FRows[i].Caption + " (" + FRows[i].Shown + ")");
        ::SendMessageW(FProject, CB_ADDSTRING, 0, LPARAM(Item.c_str()));
        if (FRows[i].File == FCore->ProjectFile())
            Current = int(i);
    }
    if (Current < 0 && !FRows.empty()) {
        Current = 0;
        FCore->SelectProject(FRows[0].File);
    }
    ::SendMessageW(FProject, CB_SETCURSEL, WPARAM(Current), 0);
}

void TBenchWindow::Post(std::function<void()> Call)
{
    FQueue.Post(FHwnd, WM_APP_BENCH, std::move(Call));
}

void TBenchWindow::TilesChanged()
{
    if (!FHwnd || !FFont)
        return;   // the controls come with the window
    for (HWND C : FTileControls)
        ::DestroyWindow(C);
    FTileControls.clear();
    const auto &Tiles = FCore->Tiles();
    for (size_t i = 0; i < Tiles.size(); ++i) {
        const int X = Margin + int(i % TileColumns) * (TileWidth + TileGap);
        const int Y = TilesTop + int(i / TileColumns) * (TileHeight + TileGap);
        const int Id = idBenchTile + int(i) * BenchTileStride;
        FTileControls.push_back(Control(L"Static", L"", SS_LEFT, Id + btPort, X + 8, Y + 6, TileWidth - 16, 16));
        FTileControls.push_back(Control(L"Static", L"", SS_LEFT | SS_ENDELLIPSIS, Id + btDevice, X + 8, Y + 24,
                                        TileWidth - 16, 16));
        const HWND Bar = Control(PROGRESS_CLASSW, L"", 0, Id + btBar, X + 8, Y + 44, TileWidth - 16, 12);
        ::SendMessageW(Bar, PBM_SETRANGE32, 0, 1000);
        FTileControls.push_back(Bar);
        FTileControls.push_back(Control(L"Static", L"", SS_CENTER, Id + btVerdict, X + 8, Y + 62, TileWidth - 16, 18));
        FTileControls.push_back(Control(L"Static", L"", SS_LEFT, Id + btStep, X + 8, Y + 84, TileWidth - 16, 26));
        TileChanged(i);
    }
    // The tally under the tiles; the window as tall as they need.
    const int Rows = TileRows(Tiles.size());
    const int TallyTop = TilesTop + Rows * (TileHeight + TileGap);
    ::MoveWindow(FTally, S(Margin), S(TallyTop), S(TallyWidth), S(TallyLines), TRUE);
    RECT Want{0, 0, S(Margin + TileColumns * (TileWidth + TileGap)), S(TallyTop + TallyHeight + Margin)};
    ::AdjustWindowRectEx(&Want, DWORD(::GetWindowLongPtrW(FHwnd, GWL_STYLE)), FALSE, 0);
    ::SetWindowPos(FHwnd, nullptr, 0, 0, Want.right - Want.left, Want.bottom - Want.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ShowTally();
    ::InvalidateRect(FHwnd, nullptr, TRUE);
}

void TBenchWindow::TileChanged(size_t Index)
{
    if (Index >= FCore->Tiles().size() || (Index + 1) * BenchTileParts > FTileControls.size())
        return;
    const TBenchTile &T = FCore->Tiles()[Index];
    const TBenchTileText Text = TileText(T, FMainCore.Settings().Bsl.Baud);
    HWND *C = &FTileControls[Index * BenchTileParts];
    ::SetWindowTextW(C[btPort], Utf16(Text.Port).c_str());
    ::SetWindowTextW(C[btDevice], Text.Device.empty() ? L"—" : Utf16(Text.Device).c_str());
    ::SendMessageW(C[btBar], PBM_SETPOS, WPARAM(T.PerMille), 0);
    ::SetWindowTextW(C[btVerdict], Utf16(Text.Verdict).c_str());
    ::InvalidateRect(C[btVerdict], nullptr, TRUE);
    ::SetWindowTextW(C[btStep], Utf16(Text.Step).c_str());
    if (T.Verdict != TBenchVerdict::Running)
        ShowTally();
}

void TBenchWindow::ShowTally()
{
    ::SetWindowTextW(FTally, Utf16(FCore->TallyText()).c_str());
}

void TBenchWindow::EnableControls(bool Running)
{
    for (HWND C : {FProg, FSingle, FProject})
        ::EnableWindow(C, !Running);
    for (HWND C : FPorts)
        ::EnableWindow(C, !Running);
    ::EnableWindow(FBreak, Running && FCore->Phase() != TBenchPhase::Writing);
}

void TBenchWindow::ClosePending()
{
    if (FClosePending) {
        FClosePending = false;
        ::PostMessageW(FHwnd, WM_CLOSE, 0, 0);
    }
}

void TBenchWindow::BenchRunning(bool Running)
{
    EnableControls(Running);
    ShowTally();
    if (!Running && !FCore->RunError().empty())
        Box(FCore->RunError());
    if (!Running)
        ClosePending();
}

void TBenchWindow::StartRefused(const std::string &Reason)
{
    EnableControls(false);
    ShowTally();
    if (!Reason.empty())
        Box(Reason);
    ClosePending();
}

void TBenchWindow::Box(const std::string &Text)
{
    ::MessageBoxW(FHwnd, Utf16(Text).c_str(), L"Ошибка", MB_OK | MB_ICONERROR);
}

void TBenchWindow::Store(bool Active)
{
    if (const auto Error = FCore->Store(Active))
        Box(*Error);
}

void TBenchWindow::ShowBench()
{
    if (FMainCore.Running() || FCore->Running())
        return;
    FMainCore.Disconnect();   // a bench board may need the single-board port
    FillProjects();
    RECT R;
    ::GetWindowRect(FMain, &R);
    ::SetWindowPos(FHwnd, nullptr, R.left, R.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ::ShowWindow(FHwnd, SW_SHOW);
    ::ShowWindow(FMain, SW_HIDE);
    Store(true);
}

void TBenchWindow::ShowSingle()
{
    if (FCore->Running())
        return;
    RECT R;
    ::GetWindowRect(FHwnd, &R);
    ::SetWindowPos(FMain, nullptr, R.left, R.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ::ShowWindow(FMain, SW_SHOW);
    ::ShowWindow(FHwnd, SW_HIDE);
    Store(false);
}

bool TBenchWindow::PreTranslate(MSG &Msg)
{
    const HWND Root = Msg.hwnd ? ::GetAncestor(Msg.hwnd, GA_ROOT) : nullptr;
    if (Root != FMain && Root != FHwnd)
        return false;
    const bool Key = Msg.message == WM_KEYDOWN && Msg.wParam == 'B' && ::GetKeyState(VK_CONTROL) < 0;
    const bool Posted = Msg.message == WM_COMMAND && LOWORD(Msg.wParam) == idBenchSwitch;
    if (Key || Posted) {
        if (::IsWindowVisible(FHwnd))
            ShowSingle();
        else
            ShowBench();
        return true;
    }
    return Root == FHwnd && ::IsDialogMessageW(FHwnd, &Msg);
}

LRESULT CALLBACK TBenchWindow::WndProc(HWND Hwnd, UINT Msg, WPARAM W, LPARAM L)
{
    TBenchWindow *Self;
    if (Msg == WM_NCCREATE) {
        Self = static_cast<TBenchWindow *>(reinterpret_cast<CREATESTRUCTW *>(L)->lpCreateParams);
        Self->FHwnd = Hwnd;
        ::SetWindowLongPtrW(Hwnd, GWLP_USERDATA, LONG_PTR(Self));
    } else {
        Self = reinterpret_cast<TBenchWindow *>(::GetWindowLongPtrW(Hwnd, GWLP_USERDATA));
    }
    return Self ? Self->Handle(Msg, W, L) : ::DefWindowProcW(Hwnd, Msg, W, L);
}

LRESULT TBenchWindow::Handle(UINT Msg, WPARAM W, LPARAM L)
{
    if (!FCore)   // going away: the boards have stopped
        return ::DefWindowProcW(FHwnd, Msg, W, L);
    switch (Msg) {
    case WM_CREATE:
        CreateControls();
        return 0;
    case WM_APP_BENCH:
        FQueue.Drain();
        return 0;
    case WM_COMMAND: {
        const int Id = LOWORD(W), Code = HIWORD(W);
        if (Id == idBenchProject) {
            const int Sel = int(::SendMessageW(FProject, CB_GETCURSEL, 0, 0));
            if (Code == CBN_SELCHANGE && Sel >= 0 && size_t(Sel) < FRows.size())
                FCore->SelectProject(FRows[size_t(Sel)].File);
            return 0;
        }
        if (Code != BN_CLICKED)
            return 0;
        if (Id >= idBenchPort1 && Id < idBenchPort1 + PortCount) {
            const HWND Box = FPorts[size_t(Id - idBenchPort1)];
            FCore->SetTicked(Id - idBenchPort1 + 1, ::SendMessageW(Box, BM_GETCHECK, 0, 0) == BST_CHECKED);
        } else if (Id == idBenchProg) {
            if (const auto Why = FCore->Start()) {
                ShowTally();
                Box(*Why);
            }
        } else if (Id == idBenchBreak) {
            FCore->Abort();
        } else if (Id == idBenchSingle) {
            ShowSingle();
        }
        return 0;
    }
    case WM_PAINT: {
        // Each tile's frame, under its controls.
        PAINTSTRUCT Ps;
        const HDC Dc = ::BeginPaint(FHwnd, &Ps);
        for (size_t i = 0; i < FCore->Tiles().size(); ++i) {
            const int X = Margin + int(i % TileColumns) * (TileWidth + TileGap);
            const int Y = TilesTop + int(i / TileColumns) * (TileHeight + TileGap);
            RECT R{S(X), S(Y), S(X + TileWidth), S(Y + TileHeight)};
            ::DrawEdge(Dc, &R, EDGE_ETCHED, BF_RECT);
        }
        ::EndPaint(FHwnd, &Ps);
        return 0;
    }
    case WM_CTLCOLORSTATIC: {
        // The verdict on green or red; everything else on the button face.
        const HDC Dc = reinterpret_cast<HDC>(W);
        const int Id = ::GetDlgCtrlID(reinterpret_cast<HWND>(L));
        if (Id >= idBenchTile && (Id - idBenchTile) % BenchTileStride == btVerdict) {
            const size_t Index = size_t((Id - idBenchTile) / BenchTileStride);
            if (Index < FCore->Tiles().size()) {
                const TBenchVerdict V = FCore->Tiles()[Index].Verdict;
                if (V == TBenchVerdict::Passed || V == TBenchVerdict::Failed) {
                    ::SetTextColor(Dc, RGB(0xff, 0xff, 0xff));
                    ::SetBkColor(Dc, V == TBenchVerdict::Passed ? Green : Red);
                    return LRESULT(V == TBenchVerdict::Passed ? FGreen : FRed);
                }
            }
        }
        ::SetBkColor(Dc, ::GetSysColor(COLOR_BTNFACE));
        ::SetTextColor(Dc, ::GetSysColor(COLOR_WINDOWTEXT));
        return LRESULT(::GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_CLOSE:
        // The boards are stopped first (a start that waits for the database
        // is cancelled); the program ends once they have.
        if (FCore->Running()) {
            FClosePending = true;
            FCore->Abort();
            return 0;
        }
        Store(true);
        ::ShowWindow(FHwnd, SW_HIDE);
        ::PostMessageW(FMain, WM_CLOSE, 0, 0);
        return 0;
    case WM_NCDESTROY: {
        const HWND Hwnd = FHwnd;
        ::SetWindowLongPtrW(Hwnd, GWLP_USERDATA, 0);
        FHwnd = nullptr;
        return ::DefWindowProcW(Hwnd, Msg, W, L);
    }
    }
    return ::DefWindowProcW(FHwnd, Msg, W, L);
}

}  // namespace mainwin
