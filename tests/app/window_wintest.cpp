// Drives the native Windows window (molvar_bsl.exe) the way a Windows test
// tool does: it starts the program, finds its window and controls, clicks
// buttons and list rows with window messages and reads texts back. Run under
// Wine by tst_window_wine.
//
// Usage: window_wintest COMMAND...   (each command one argument, run in order)
//   start EXE          start the program, wait for its window
//   rows               print "row: CAPTION|FILE" for every row of the list
//   click-row N        click row N of the list (0 first)
//   click-below        click the list's empty area under its rows
//   click NAME         click the control NAME (btnProg, cbxInfo, ...)
//   port N             choose entry N of the port list (0 = "COM 1")
//   port-text TEXT     type TEXT into the port list's box
//   port-items         print "item: TEXT" for every entry of the port list
//   wait-log TEXT      wait until the log's last line is TEXT
//   wait-line TEXT     wait until a line of the log is TEXT
//   wait-enabled NAME  wait until the control NAME is enabled
//   log                print "log: LINE" for every line of the log
//   summary            print "summary: LINE" for every line of the summary
//   box                wait for a box of the program: print "box: CAPTION|TEXT", close it
//   question ANSWER    wait for a question of the program: print
//                      "question: CAPTION|TEXT|default BUTTON" (Yes, No or the
//                      button's number), then click ANSWER (yes or no) and wait
//                      for it to close, or leave it open (open)
//   enabled NAME       print "enabled: NAME 0|1"
//   enter NAME         press Enter on the control NAME
//   save-log NAME      "Сохранить журнал..." from the log's menu, NAME typed
//                      into its file dialog and saved
//   shot FILE          save the window's picture as a BMP file
//   status             print "status: VERDICT|DETAIL|COUNTERS" (the status area)
//   place NAME         print "place: NAME X Y W H", the control's bounds from the
//                      main window's top left corner (as in its shot); for
//                      NAME client "client: W H", the client area's size
//   filter TEXT        type TEXT into the project filter (replacing its text)
//   tip N              print "tip: 1|0 TEXT": whether the list shows a label it
//                      cuts whole in a tip, and row N's whole text
//   key KEY            press KEY (F5, F6, F7, F9, ESC) where the focus is
//   tab-to NAME        press Tab until the control NAME has the focus
//   list-focus         print "list-focus: ROW HIDDEN": the list's current row
//                      (-1: none) and whether focus frames are hidden (0/1)
//   rect               print "rect: L T W H" (the window) and "work: L T W H"
//                      (the work area of its monitor)
//   bench              switch the views (as Ctrl+B), wait until the other one shows
//   views              print "views: single 0|1 bench 0|1", which windows are visible
//   tick N             click the bench's check box of "COM N"
//   tiles              print "tile: PORT|DEVICE|VERDICT|STEP|PROGRESS" for every bench tile
//   tally              print "tally: TEXT", the bench's tally
//   wait-tally TEXT    wait until the bench's tally is TEXT
//   close              ask the visible window to close, wait for the program: "exit: CODE"
// A command that fails prints "FAIL: ..." and ends the run with exit code 1.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "benchids.h"
#include "controlids.h"

namespace {

// Longest wait for anything the program does (a whole run at 9600 included).
constexpr DWORD CeilingMs = 180000;

PROCESS_INFORMATION Program{};
HWND Main = nullptr;
HWND Bench = nullptr;   // the bench window, once found

std::string Utf8(const std::wstring &Text)
{
    if (Text.empty())
        return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, Text.data(), int(Text.size()), nullptr, 0, nullptr, nullptr);
    std::string Out(size_t(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, Text.data(), int(Text.size()), Out.data(), n, nullptr, nullptr);
    return Out;
}

std::wstring Wide(const std::string &Text)
{
    if (Text.empty())
        return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, Text.data(), int(Text.size()), nullptr, 0);
    std::wstring Out(size_t(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, Text.data(), int(Text.size()), Out.data(), n);
    return Out;
}

[[noreturn]] void Fail(const std::string &Why)
{
    std::printf("FAIL: %s\n", Why.c_str());
    std::fflush(stdout);
    if (Program.hProcess)
        ::TerminateProcess(Program.hProcess, 99);
    std::exit(1);
}

struct TName {
    const char *Name;
    int Id;
};
const TName Names[] = {
    {"memPrjInfo", idMemPrjInfo}, {"memInfo", idMemInfo},       {"lstProjects", idLstProjects},
    {"cbxPort", idCbxPort},       {"btnConnect", idBtnConnect}, {"btnDisconnect", idBtnDisconnect},
    {"btnMassEraze", idBtnMassEraze}, {"btnReset", idBtnReset}, {"Button1", idButton1},
    {"btnProg", idBtnProg},       {"cbxInfo", idCbxInfo},       {"btnRead", idBtnRead},
    {"btnPsw", idBtnPsw},         {"btnGo", idBtnGo},           {"btnBreak", idBtnBreak},
    {"btnVerPatch", idBtnVerPatch}, {"btnOptions", idBtnOptions},
    {"pnlMain", idPnlMain},       {"Panel1", idPanel1},         {"Panel2", idPanel2},
    {"pnlStatus", idPnlStatus},   {"lblVerdict", idLblVerdict}, {"lblVerdictDetail", idLblVerdictDetail},
    {"lblCounters", idLblCounters}, {"btnResetCounters", idBtnResetCounters}, {"edtFilter", idEdtFilter},
    {"barProgress", idBarProgress},
    {"cbxBenchProject", idBenchProject}, {"btnBenchProg", idBenchProg}, {"btnBenchBreak", idBenchBreak},
    {"btnBenchSingle", idBenchSingle}, {"lblBenchTally", idBenchTally},
};

// The name of a control of the main window ("" when none is known).
std::string NameOf(HWND H)
{
    const int Id = H ? ::GetDlgCtrlID(H) : 0;
    for (const TName &N : Names)
        if (N.Id == Id)
            return N.Name;
    return "";
}

// The window that has the keyboard focus in the program's window thread.
HWND Focused()
{
    GUITHREADINFO Info{};
    Info.cbSize = sizeof Info;
    return ::GetGUIThreadInfo(::GetWindowThreadProcessId(Main, nullptr), &Info) ? Info.hwndFocus : nullptr;
}

// The control with the identifier Id anywhere under the main window, or
// under the bench window.
HWND FindUnder(HWND Top, int Id);
HWND Find(int Id)
{
    if (const HWND H = FindUnder(Main, Id))
        return H;
    return Bench ? FindUnder(Bench, Id) : nullptr;
}

HWND FindUnder(HWND Top, int Id)
{
    struct TSearch {
        int Id;
        HWND Found;
    } S{Id, nullptr};
    ::EnumChildWindows(
        Top,
        [](HWND H, LPARAM L) -> BOOL {
            auto *S = reinterpret_cast<TSearch *>(L);
            if (::GetDlgCtrlID(H) == S->Id) {
                S->Found = H;
                return FALSE;
            }
            return TRUE;
        },
        LPARAM(&S));
    return S.Found;
}

HWND Find(const std::string &Name)
{
    for (const TName &N : Names)
        if (Name == N.Name)
            if (HWND H = Find(N.Id))
                return H;
    Fail("no control " + Name);
}

std::wstring Text(HWND H)
{
    DWORD_PTR Length = 0;
    if (!::SendMessageTimeoutW(H, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 10000, &Length))
        Fail("the program does not answer");
    std::wstring T(size_t(Length) + 1, L'\0');
    DWORD_PTR Got = 0;
    ::SendMessageTimeoutW(H, WM_GETTEXT, WPARAM(T.size()), LPARAM(T.data()), SMTO_ABORTIFHUNG, 10000, &Got);
    T.resize(size_t(Got));
    return T;
}

std::vector<std::string> Lines(HWND H)
{
    std::vector<std::string> Out;
    const std::wstring T = Text(H);
    if (T.empty())
        return Out;
    size_t Start = 0;
    for (;;) {
        const size_t End = T.find(L"\r\n", Start);
        Out.push_back(Utf8(T.substr(Start, End == std::wstring::npos ? std::wstring::npos : End - Start)));
        if (End == std::wstring::npos)
            break;
        Start = End + 2;
    }
    return Out;
}

// Memory in the program's process for a message that carries a pointer.
struct TRemote {
    void *At;
    explicit TRemote(size_t Size)
        : At(::VirtualAllocEx(Program.hProcess, nullptr, Size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))
    {
        if (!At)
            Fail("no memory in the program's process");
    }
    ~TRemote() { ::VirtualFreeEx(Program.hProcess, At, 0, MEM_RELEASE); }
    void Put(const void *Data, size_t Size) { ::WriteProcessMemory(Program.hProcess, At, Data, Size, nullptr); }
    void Get(void *Data, size_t Size) { ::ReadProcessMemory(Program.hProcess, At, Data, Size, nullptr); }
};

std::wstring RowText(HWND List, int Row, int Column)
{
    TRemote Mem(sizeof(LVITEMW) + 1024 * sizeof(wchar_t));
    LVITEMW Item{};
    Item.iSubItem = Column;
    Item.pszText = reinterpret_cast<wchar_t *>(static_cast<char *>(Mem.At) + sizeof(LVITEMW));
    Item.cchTextMax = 1024;
    Mem.Put(&Item, sizeof Item);
    const LRESULT n = ::SendMessageW(List, LVM_GETITEMTEXTW, WPARAM(Row), LPARAM(Mem.At));
    std::wstring T(size_t(n), L'\0');
    ::ReadProcessMemory(Program.hProcess, Item.pszText, T.data(), size_t(n) * sizeof(wchar_t), nullptr);
    return T;
}

void ClickAt(HWND H, int X, int Y)
{
    ::PostMessageW(H, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(X, Y));
    ::PostMessageW(H, WM_LBUTTONUP, 0, MAKELPARAM(X, Y));
}

HWND FindBox();
std::string BoxText(HWND Box);

// Waits until Done holds, checking every 20 ms. A box of the program that
// turns up meanwhile ends the wait (unless a box is what is waited for).
template <typename TDone>
void WaitFor(const std::string &What, TDone Done, bool BoxEnds = true)
{
    const DWORD Start = ::GetTickCount();
    while (!Done()) {
        if (BoxEnds)
            if (const HWND Box = FindBox())
                Fail("a box came while waiting for " + What + ": " + BoxText(Box));
        if (::GetTickCount() - Start > CeilingMs)
            Fail("waited in vain for " + What);
        ::Sleep(20);
    }
}

// A top-level dialog window (a box) of the program.
HWND FindBox()
{
    struct TSearch {
        DWORD Pid;
        HWND Found;
    } S{Program.dwProcessId, nullptr};
    ::EnumWindows(
        [](HWND H, LPARAM L) -> BOOL {
            auto *S = reinterpret_cast<TSearch *>(L);
            DWORD Pid = 0;
            ::GetWindowThreadProcessId(H, &Pid);
            wchar_t Class[32] = L"";
            ::GetClassNameW(H, Class, 32);
            if (Pid == S->Pid && ::IsWindowVisible(H) && std::wcscmp(Class, L"#32770") == 0) {
                S->Found = H;
                return FALSE;
            }
            return TRUE;
        },
        LPARAM(&S));
    return S.Found;
}

// A box's caption and texts, "|" between them.
std::string BoxText(HWND Box)
{
    std::wstring Shown = Text(Box);
    for (HWND C = ::GetWindow(Box, GW_CHILD); C; C = ::GetWindow(C, GW_HWNDNEXT)) {
        wchar_t Class[32] = L"";
        ::GetClassNameW(C, Class, 32);
        if (std::wcscmp(Class, L"Static") == 0 && !Text(C).empty())
            Shown += L"|" + Text(C);
    }
    return Utf8(Shown);
}

// The program's top-level window of Class (visible or not), or null.
HWND FindTop(const wchar_t *Class)
{
    HWND H = nullptr;
    while ((H = ::FindWindowExW(nullptr, H, Class, nullptr))) {
        DWORD Pid = 0;
        ::GetWindowThreadProcessId(H, &Pid);
        if (Pid == Program.dwProcessId)
            return H;
    }
    return nullptr;
}

// The window the operator sees: the bench when it shows, else the main window.
HWND Shown()
{
    return Bench && ::IsWindowVisible(Bench) ? Bench : Main;
}

void SaveShot(const std::string &File)
{
    RECT R;
    ::GetWindowRect(Shown(), &R);
    const int W = R.right - R.left, H = R.bottom - R.top;
    const HDC Screen = ::GetDC(nullptr);
    const HDC Mem = ::CreateCompatibleDC(Screen);
    BITMAPINFO Info{};
    Info.bmiHeader.biSize = sizeof Info.bmiHeader;
    Info.bmiHeader.biWidth = W;
    Info.bmiHeader.biHeight = H;
    Info.bmiHeader.biPlanes = 1;
    Info.bmiHeader.biBitCount = 24;
    Info.bmiHeader.biCompression = BI_RGB;
    void *Bits = nullptr;
    const HBITMAP Bmp = ::CreateDIBSection(Screen, &Info, DIB_RGB_COLORS, &Bits, nullptr, 0);
    const HGDIOBJ Old = ::SelectObject(Mem, Bmp);
    ::BitBlt(Mem, 0, 0, W, H, Screen, R.left, R.top, SRCCOPY);
    ::GdiFlush();
    const DWORD Stride = DWORD((W * 3 + 3) & ~3), Size = Stride * DWORD(H);
    BITMAPFILEHEADER Head{};
    Head.bfType = 0x4D42;
    Head.bfOffBits = sizeof Head + sizeof Info.bmiHeader;
    Head.bfSize = Head.bfOffBits + Size;
    FILE *F = _wfopen(Wide(File).c_str(), L"wb");
    if (!F)
        Fail("cannot write " + File);
    std::fwrite(&Head, sizeof Head, 1, F);
    std::fwrite(&Info.bmiHeader, sizeof Info.bmiHeader, 1, F);
    std::fwrite(Bits, 1, Size, F);
    std::fclose(F);
    ::SelectObject(Mem, Old);
    ::DeleteObject(Bmp);
    ::DeleteDC(Mem);
    ::ReleaseDC(nullptr, Screen);
}

void Run(const std::vector<std::string> &Args, size_t &i)
{
    const std::string Cmd = Args[i];
    auto Arg = [&]() -> std::string {
        if (i + 1 >= Args.size())
            Fail(Cmd + " needs an argument");
        return Args[++i];
    };
    if (Cmd == "start") {
        std::wstring Exe = Wide(Arg()), Line = L"\"" + Exe + L"\"";
        STARTUPINFOW Si{};
        Si.cb = sizeof Si;
        if (!::CreateProcessW(Exe.c_str(), Line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &Si, &Program))
            Fail("cannot start the program");
        // The main window, or the bench window in its place.
        WaitFor("the main window", [] {
            Main = FindTop(MOLVAR_MAIN_CLASS);
            Bench = FindTop(MOLVAR_BENCH_CLASS);
            return Main && (::IsWindowVisible(Main) || (Bench && ::IsWindowVisible(Bench)));
        });
        ::WaitForInputIdle(Program.hProcess, CeilingMs);
        std::printf("caption: %s\n", Utf8(Text(Shown())).c_str());
    } else if (Cmd == "bench") {
        const HWND Was = Shown();
        ::PostMessageW(Was, WM_COMMAND, MAKEWPARAM(idBenchSwitch, 0), 0);
        WaitFor("the other view", [&] {
            Bench = FindTop(MOLVAR_BENCH_CLASS);
            const HWND Other = Was == Main ? Bench : Main;
            return Other && ::IsWindowVisible(Other) && !::IsWindowVisible(Was);
        });
    } else if (Cmd == "views") {
        std::printf("views: single %d bench %d\n", ::IsWindowVisible(Main) ? 1 : 0,
                    Bench && ::IsWindowVisible(Bench) ? 1 : 0);
    } else if (Cmd == "tick") {
        const HWND H = Find(idBenchPort1 + std::atoi(Arg().c_str()) - 1);
        if (!H)
            Fail("no such port box");
        // The click may reach the box late: wait for its tick to change,
        // then for the bench to have handled it.
        const LRESULT Was = ::SendMessageW(H, BM_GETCHECK, 0, 0);
        ::PostMessageW(H, BM_CLICK, 0, 0);
        WaitFor("the port box to change", [&] { return ::SendMessageW(H, BM_GETCHECK, 0, 0) != Was; });
        DWORD_PTR Ignored = 0;
        ::SendMessageTimeoutW(Bench, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 10000, &Ignored);
    } else if (Cmd == "wait-tally") {
        const std::string Want = Arg();
        WaitFor("the tally " + Want, [&] { return Utf8(Text(Find("lblBenchTally"))) == Want; });
    } else if (Cmd == "tiles") {
        for (int i = 0;; ++i) {
            const int Id = idBenchTile + i * BenchTileStride;
            const HWND Port = Find(Id + btPort);
            if (!Port)
                break;
            const int Pos = int(::SendMessageW(Find(Id + btBar), PBM_GETPOS, 0, 0));
            std::printf("tile: %s|%s|%s|%s|%d\n", Utf8(Text(Port)).c_str(), Utf8(Text(Find(Id + btDevice))).c_str(),
                        Utf8(Text(Find(Id + btVerdict))).c_str(), Utf8(Text(Find(Id + btStep))).c_str(), Pos);
        }
    } else if (Cmd == "tally") {
        std::printf("tally: %s\n", Utf8(Text(Find("lblBenchTally"))).c_str());
    } else if (Cmd == "rows") {
        const HWND List = Find("lstProjects");
        const int Count = int(::SendMessageW(List, LVM_GETITEMCOUNT, 0, 0));
        for (int r = 0; r < Count; ++r)
            std::printf("row: %s|%s\n", Utf8(RowText(List, r, 0)).c_str(), Utf8(RowText(List, r, 1)).c_str());
    } else if (Cmd == "click-row" || Cmd == "click-below") {
        const HWND List = Find("lstProjects");
        const int Count = int(::SendMessageW(List, LVM_GETITEMCOUNT, 0, 0));
        const int Row = Cmd == "click-row" ? std::atoi(Arg().c_str()) : Count - 1;
        if (Row < 0 || Row >= Count)
            Fail("no such row");
        TRemote Mem(sizeof(RECT));
        RECT R{};
        R.left = LVIR_BOUNDS;
        Mem.Put(&R, sizeof R);
        ::SendMessageW(List, LVM_GETITEMRECT, WPARAM(Row), LPARAM(Mem.At));
        Mem.Get(&R, sizeof R);
        const int Y = Cmd == "click-row" ? (R.top + R.bottom) / 2 : R.bottom + 3 * (R.bottom - R.top);
        ClickAt(List, (R.left + R.right) / 2, Y);
        // The list may take the click late (it first waits to see whether a
        // drag begins): wait for the selection the click makes. The list
        // tells its window of the change before it answers another message,
        // so the window has handled it by then.
        const int Want = Cmd == "click-row" ? Row : -1;
        WaitFor(Cmd == "click-row" ? "row " + std::to_string(Row) + " selected" : "no row selected", [&] {
            return int(::SendMessageW(List, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED)) == Want;
        });
        DWORD_PTR Ignored = 0;
        ::SendMessageTimeoutW(List, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 10000, &Ignored);
    } else if (Cmd == "click") {
        const HWND H = Find(Arg());
        ::PostMessageW(H, BM_CLICK, 0, 0);
        DWORD_PTR Ignored = 0;
        ::SendMessageTimeoutW(H, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 10000, &Ignored);
    } else if (Cmd == "port") {
        const HWND Box = Find("cbxPort");
        ::SendMessageW(Box, CB_SETCURSEL, WPARAM(std::atoi(Arg().c_str())), 0);
        ::SendMessageW(::GetParent(Box), WM_COMMAND, MAKEWPARAM(idCbxPort, CBN_SELCHANGE), LPARAM(Box));
    } else if (Cmd == "port-text") {
        const HWND Box = Find("cbxPort");
        ::SetWindowTextW(Box, Wide(Arg()).c_str());
        ::SendMessageW(::GetParent(Box), WM_COMMAND, MAKEWPARAM(idCbxPort, CBN_EDITCHANGE), LPARAM(Box));
    } else if (Cmd == "port-items") {
        const HWND Box = Find("cbxPort");
        const int Count = int(::SendMessageW(Box, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < Count; ++i) {
            wchar_t Text[256] = L"";
            if (::SendMessageW(Box, CB_GETLBTEXTLEN, WPARAM(i), 0) < LRESULT(std::size(Text)))
                ::SendMessageW(Box, CB_GETLBTEXT, WPARAM(i), LPARAM(Text));
            std::printf("item: %s\n", Utf8(Text).c_str());
        }
    } else if (Cmd == "wait-log") {
        const std::string Want = Arg();
        const HWND Log = Find("memInfo");
        WaitFor("the log line " + Want, [&] {
            const auto L = Lines(Log);
            return !L.empty() && L.back() == Want;
        });
    } else if (Cmd == "wait-line") {
        const std::string Want = Arg();
        const HWND Log = Find("memInfo");
        WaitFor("the log line " + Want, [&] {
            for (const std::string &L : Lines(Log))
                if (L == Want)
                    return true;
            return false;
        });
    } else if (Cmd == "wait-enabled") {
        const std::string Name = Arg();
        const HWND H = Find(Name);
        WaitFor(Name + " enabled", [&] { return ::IsWindowEnabled(H) != FALSE; });
    } else if (Cmd == "log" || Cmd == "summary") {
        for (const std::string &L : Lines(Find(Cmd == "log" ? "memInfo" : "memPrjInfo")))
            std::printf("%s: %s\n", Cmd.c_str(), L.c_str());
    } else if (Cmd == "box") {
        HWND Box = nullptr;
        WaitFor("a box", [&] { return (Box = FindBox()) != nullptr; }, false);
        std::printf("box: %s\n", BoxText(Box).c_str());
        ::PostMessageW(Box, WM_COMMAND, IDOK, 0);
        WaitFor("the box to close", [&] { return !::IsWindow(Box); }, false);
    } else if (Cmd == "question") {
        const std::string Answer = Arg();
        if (Answer != "yes" && Answer != "no" && Answer != "open")
            Fail("question takes yes, no or open");
        HWND Box = nullptr;
        WaitFor("a question", [&] { return (Box = FindBox()) != nullptr; }, false);
        // The default button: the one drawn as the default push button (a
        // message box marks it so), else the one the dialog names.
        int Id = 0;
        for (const int Button : {IDYES, IDNO})
            if (const HWND B = ::GetDlgItem(Box, Button))
                if ((::GetWindowLongPtrW(B, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
                    Id = Button;
        if (!Id) {
            DWORD_PTR Def = 0;
            ::SendMessageTimeoutW(Box, DM_GETDEFID, 0, 0, SMTO_ABORTIFHUNG, 10000, &Def);
            Id = HIWORD(Def) == DC_HASDEFID ? LOWORD(Def) : 0;
        }
        const std::string Default = Id == IDYES ? "Yes" : Id == IDNO ? "No" : std::to_string(Id);
        std::printf("question: %s|default %s\n", BoxText(Box).c_str(), Default.c_str());
        if (Answer != "open") {
            const int Button = Answer == "yes" ? IDYES : IDNO;
            if (!::GetDlgItem(Box, Button))
                Fail("the question has no button " + Answer);
            ::PostMessageW(Box, WM_COMMAND, MAKEWPARAM(Button, BN_CLICKED), LPARAM(::GetDlgItem(Box, Button)));
            WaitFor("the question to close", [&] { return !::IsWindow(Box); }, false);
        }
    } else if (Cmd == "enter") {
        const HWND H = Find(Arg());
        ::PostMessageW(H, WM_KEYDOWN, VK_RETURN, 1);
        ::PostMessageW(H, WM_KEYUP, VK_RETURN, LPARAM(0xC0000001));
        DWORD_PTR Ignored = 0;
        ::SendMessageTimeoutW(H, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 10000, &Ignored);
    } else if (Cmd == "save-log") {
        const std::wstring Name = Wide(Arg());
        // As the menu item does.
        ::PostMessageW(Main, WM_COMMAND, MAKEWPARAM(idMniSaveLog, 0), 0);
        HWND Dialog = nullptr;
        WaitFor("the file dialog", [&] { return (Dialog = FindBox()) != nullptr; }, false);
        std::printf("dialog: %s\n", Utf8(Text(Dialog)).c_str());
        // The file name box: an edit, alone or in a combo box (cmb13, edt1).
        HWND Edit = ::GetDlgItem(Dialog, 0x47C);
        if (Edit && ::FindWindowExW(Edit, nullptr, L"Edit", nullptr))
            Edit = ::FindWindowExW(Edit, nullptr, L"Edit", nullptr);
        if (!Edit)
            Edit = ::GetDlgItem(Dialog, 0x480);
        if (!Edit)
            Fail("no file name box in the dialog");
        ::SendMessageW(Edit, WM_SETTEXT, 0, LPARAM(Name.c_str()));
        ::PostMessageW(Dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), LPARAM(::GetDlgItem(Dialog, IDOK)));
        WaitFor("the file dialog to close", [&] { return !::IsWindow(Dialog); }, false);
    } else if (Cmd == "enabled") {
        const std::string Name = Arg();
        std::printf("enabled: %s %d\n", Name.c_str(), ::IsWindowEnabled(Find(Name)) ? 1 : 0);
    } else if (Cmd == "shot") {
        SaveShot(Arg());
    } else if (Cmd == "status") {
        std::printf("status: %s|%s|%s\n", Utf8(Text(Find("lblVerdict"))).c_str(),
                    Utf8(Text(Find("lblVerdictDetail"))).c_str(), Utf8(Text(Find("lblCounters"))).c_str());
    } else if (Cmd == "place") {
        const std::string Name = Arg();
        if (Name == "client") {
            RECT C;
            ::GetClientRect(Main, &C);
            std::printf("client: %ld %ld\n", C.right, C.bottom);
        } else {
            RECT R, W;
            ::GetWindowRect(Find(Name), &R);
            ::GetWindowRect(Main, &W);
            std::printf("place: %s %ld %ld %ld %ld\n", Name.c_str(), R.left - W.left, R.top - W.top, R.right - R.left,
                        R.bottom - R.top);
        }
    } else if (Cmd == "filter") {
        const std::wstring T = Wide(Arg());
        DWORD_PTR Ignored = 0;
        ::SendMessageTimeoutW(Find("edtFilter"), WM_SETTEXT, 0, LPARAM(T.c_str()), SMTO_ABORTIFHUNG, 10000, &Ignored);
    } else if (Cmd == "tip") {
        // The list unfolds a label cut at its column's end in a tip of the
        // whole text (LVS_EX_LABELTIP): the style, and the row's whole text.
        const HWND List = Find("lstProjects");
        const LRESULT Ex = ::SendMessageW(List, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0);
        std::printf("tip: %d %s\n", (Ex & LVS_EX_LABELTIP) ? 1 : 0, Utf8(RowText(List, std::atoi(Arg().c_str()), 0)).c_str());
    } else if (Cmd == "key") {
        const std::string K = Arg();
        const WPARAM Vk = K == "F5" ? VK_F5 : K == "F6" ? VK_F6 : K == "F7" ? VK_F7 : K == "F9" ? VK_F9
                          : K == "ESC" ? VK_ESCAPE : 0;
        if (!Vk)
            Fail("unknown key " + K);
        HWND To = Focused();
        if (!To)
            To = Main;
        ::PostMessageW(To, WM_KEYDOWN, Vk, 1);
        ::PostMessageW(To, WM_KEYUP, Vk, LPARAM(0xC0000001));
        DWORD_PTR Ignored = 0;
        ::SendMessageTimeoutW(Main, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 10000, &Ignored);
    } else if (Cmd == "tab-to") {
        const std::string Name = Arg();
        for (int i = 0; NameOf(Focused()) != Name; ++i) {
            if (i == 40)
                Fail("Tab never reached " + Name);
            HWND To = Focused();
            ::PostMessageW(To ? To : Main, WM_KEYDOWN, VK_TAB, 1);
            ::PostMessageW(To ? To : Main, WM_KEYUP, VK_TAB, LPARAM(0xC0000001));
            DWORD_PTR Ignored = 0;
            ::SendMessageTimeoutW(Main, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 10000, &Ignored);
            ::Sleep(20);
        }
    } else if (Cmd == "list-focus") {
        const HWND List = Find("lstProjects");
        const int Row = int(::SendMessageW(List, LVM_GETNEXTITEM, WPARAM(-1), LVNI_FOCUSED));
        const LRESULT Ui = ::SendMessageW(List, WM_QUERYUISTATE, 0, 0);
        std::printf("list-focus: %d %d\n", Row, (Ui & UISF_HIDEFOCUS) ? 1 : 0);
    } else if (Cmd == "rect") {
        RECT R;
        ::GetWindowRect(Main, &R);
        MONITORINFO M{};
        M.cbSize = sizeof M;
        ::GetMonitorInfoW(::MonitorFromWindow(Main, MONITOR_DEFAULTTOPRIMARY), &M);
        std::printf("rect: %ld %ld %ld %ld\nwork: %ld %ld %ld %ld\n", R.left, R.top, R.right - R.left,
                    R.bottom - R.top, M.rcWork.left, M.rcWork.top, M.rcWork.right - M.rcWork.left,
                    M.rcWork.bottom - M.rcWork.top);
    } else if (Cmd == "close") {
        ::PostMessageW(Shown(), WM_CLOSE, 0, 0);
        if (::WaitForSingleObject(Program.hProcess, CeilingMs) != WAIT_OBJECT_0)
            Fail("the program did not end");
        DWORD Code = 0;
        ::GetExitCodeProcess(Program.hProcess, &Code);
        std::printf("exit: %lu\n", static_cast<unsigned long>(Code));
        ::CloseHandle(Program.hProcess);
        ::CloseHandle(Program.hThread);
        Program = {};
    } else {
        Fail("unknown command " + Cmd);
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> Args;
    // The arguments as UTF-8, whatever the console's code page.
    int n = 0;
    LPWSTR *W = ::CommandLineToArgvW(::GetCommandLineW(), &n);
    for (int k = 1; k < n; ++k)
        Args.push_back(Utf8(W[k]));
    ::LocalFree(W);
    (void)argc;
    (void)argv;
    for (size_t i = 0; i < Args.size(); ++i)
        Run(Args, i);
    if (Program.hProcess) {
        ::TerminateProcess(Program.hProcess, 98);
        Fail("the program was still running at the end");
    }
    return 0;
}
