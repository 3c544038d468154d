// The native window's events: what the core reports, the project list, the
// log pane, the controls' events and the message loop.
#include "mainwindow.h"

#include <shellapi.h>

#include "benchwindow.h"
#include "sio.h"
#include "windowargs.h"

#ifndef MOLVAR_VERSION
#define MOLVAR_VERSION "unknown"
#endif

namespace mainwin {

// ---------------------------------------------------------------- core's way back

void TMainWindow::Post(std::function<void()> Call)
{
    FQueue.Post(FHwnd, WM_APP_CORE, std::move(Call));
}

void TMainWindow::AppendLog(const std::string &Line)
{
    const int Length = ::GetWindowTextLengthW(memInfo);
    const std::wstring Text = (Length > 0 ? L"\r\n" : L"") + Utf16(Line);
    ::SendMessageW(memInfo, EM_SETSEL, WPARAM(Length), LPARAM(Length));
    ::SendMessageW(memInfo, EM_REPLACESEL, FALSE, LPARAM(Text.c_str()));
    ::SendMessageW(memInfo, EM_SCROLLCARET, 0, 0);
}

void TMainWindow::ErrorDialog(const std::string &Text)
{
    ::MessageBoxW(FDestroyed ? nullptr : FHwnd, Utf16(Text).c_str(), L"Ошибка", MB_OK | MB_ICONERROR);
}

void TMainWindow::MessageBox(const std::string &Text, const std::string &Caption)
{
    ::MessageBoxW(FHwnd, Utf16(Text).c_str(), Utf16(Caption).c_str(), MB_OK);
}

bool TMainWindow::Question(const std::string &Text, const std::string &Caption)
{
    FQuestion = Utf16(Caption);
    if (FQuestion.empty())
        FQuestion = L" ";
    const int Answer = ::MessageBoxW(FHwnd, Utf16(Text).c_str(), FQuestion.c_str(),
                                     MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
    FQuestion.clear();
    return Answer == IDYES;
}

// The question's box is the dialog of this thread that the window owns and
// that bears the question's caption; its No button is pressed for the operator.
void TMainWindow::CloseQuestion()
{
    if (FQuestion.empty())
        return;
    struct TSearch {
        HWND Owner;
        const std::wstring *Caption;
        HWND Found;
    } S{FHwnd, &FQuestion, nullptr};
    ::EnumThreadWindows(
        ::GetCurrentThreadId(),
        [](HWND H, LPARAM L) -> BOOL {
            auto *S = reinterpret_cast<TSearch *>(L);
            wchar_t Class[16] = L"";
            ::GetClassNameW(H, Class, int(std::size(Class)));
            if (std::wstring(Class) == L"#32770" && ::GetWindow(H, GW_OWNER) == S->Owner
                && WindowText(H) == *S->Caption) {
                S->Found = H;
                return FALSE;
            }
            return TRUE;
        },
        LPARAM(&S));
    if (S.Found)
        ::PostMessageW(S.Found, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED), 0);
}

void TMainWindow::RunStateChanged(bool Running, bool Progress)
{
    SetRunControls(!Running);
    if (Running && Progress) {
        ::SendMessageW(FBar, PBM_SETPOS, 0, 0);
        ::SetWindowTextW(FElapsed, Utf16(ElapsedText({})).c_str());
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
        for (HWND C : {lstProjects, edtFilter, Button1, cbxPort, btnConnect, btnDisconnect, btnProg, btnReset,
                       btnMassEraze, btnVerPatch, btnPsw, btnGo, btnRead, btnOptions}) {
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
    FRefreshing = false;
    FRows = std::move(*Rows);
    FillList();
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
        if (Utf16(PortItemText(i)) == Text)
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
    if (Found < 0)
        FCore->PortTyped(Utf8(Text));   // a device, opened as typed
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
    std::wstring Folder = Utf16(FCore->AppDirText());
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
        if (Code == CBN_SELCHANGE) {
            FCore->PortChanged(int(::SendMessageW(cbxPort, CB_GETCURSEL, 0, 0)));
            SizePortList();   // a chosen offered entry now names its [Ports] device
        }
        else if (Code == CBN_EDITCHANGE)
            OnPortEdited();
        return;
    }
    if (From == edtFilter) {
        if (Code == EN_CHANGE)
            FillList();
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
    case idBtnResetCounters:
        FCore->ResetCounters();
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
        StatusChanged();
        // The window's own icons as well as its class's: what the task bar
        // and a WM_GETICON see.
        ::SendMessageW(FHwnd, WM_SETICON, ICON_BIG, LPARAM(::LoadIconW(FInstance, MAKEINTRESOURCEW(IDI_MOLVAR))));
        ::SendMessageW(FHwnd, WM_SETICON, ICON_SMALL,
                       LPARAM(::LoadImageW(FInstance, MAKEINTRESOURCEW(IDI_MOLVAR), IMAGE_ICON,
                                           ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), 0)));
        return 0;
    }
    case WM_DPICHANGED: {
        FDpi = HIWORD(W);
        MakeFonts();
        SizePortList();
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
        FQueue.Drain();
        return 0;
    case WM_TIMER:
        if (W == ElapsedTimer) {
            ::SetWindowTextW(FElapsed, Utf16(ElapsedText(FCore->Elapsed())).c_str());
            StatusChanged();
        } else if (W == PortTimer) {
            RefreshPorts();
        }
        return 0;
    case WM_DEVICECHANGE:
        // An adapter plugged in or out (DBT_DEVNODES_CHANGED and the like).
        RefreshPorts();
        return TRUE;
    case WM_MEASUREITEM:
        if (W == idCbxPort) {
            MeasurePortItem(*reinterpret_cast<MEASUREITEMSTRUCT *>(L));
            return TRUE;
        }
        break;
    case WM_DRAWITEM:
        if (W == idCbxPort) {
            DrawPortItem(*reinterpret_cast<const DRAWITEMSTRUCT *>(L));
            return TRUE;
        }
        break;
    case WM_COMMAND:
        OnCommand(LOWORD(W), HIWORD(W), reinterpret_cast<HWND>(L));
        return 0;
    case WM_NOTIFY: {
        const NMHDR *H = reinterpret_cast<const NMHDR *>(L);
        if (H->hwndFrom == lstProjects && H->code == LVN_ITEMCHANGED)
            OnListChanged(*reinterpret_cast<const NMLISTVIEW *>(L));
        else if (H->hwndFrom == lstProjects && H->code == NM_SETFOCUS)
            ListFocused();
        return 0;
    }
    case WM_CTLCOLOREDIT:
        // The filter is a field to type into: the system's own colours.
        if (reinterpret_cast<HWND>(L) == edtFilter)
            break;
        [[fallthrough]];
    case WM_CTLCOLORSTATIC: {
        // Both panes (the log, read-only, asks as a static) on the button face.
        const HDC Dc = reinterpret_cast<HDC>(W);
        ::SetBkColor(Dc, ::GetSysColor(COLOR_BTNFACE));
        ::SetTextColor(Dc, reinterpret_cast<HWND>(L) == lblVerdict ? VerdictColour() : ::GetSysColor(COLOR_WINDOWTEXT));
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
    if (FHwnd && (Msg.hwnd == FHwnd || ::IsChild(FHwnd, Msg.hwnd)) && ActionKey(Msg))
        return true;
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

}  // namespace mainwin

namespace {

// Text for --help and --version: to the standard output the program was
// given (a pipe or a file), else to the console it was started from, else in
// a box (started from the desktop there is no console to write to).
void Print(const std::string &Text)
{
    HANDLE Out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if ((!Out || Out == INVALID_HANDLE_VALUE) && ::AttachConsole(ATTACH_PARENT_PROCESS))
        Out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD Mode = 0, Done = 0;
    if (Out && Out != INVALID_HANDLE_VALUE) {
        if (::GetConsoleMode(Out, &Mode)) {
            const std::wstring Wide = Utf16(Text);
            if (::WriteConsoleW(Out, Wide.data(), DWORD(Wide.size()), &Done, nullptr))
                return;
        } else if (::WriteFile(Out, Text.data(), DWORD(Text.size()), &Done, nullptr)) {
            return;
        }
    }
    ::MessageBoxW(nullptr, mainwin::EditText(Text).c_str(), MOLVAR_MAIN_CAPTION, MB_OK | MB_ICONINFORMATION);
}

}  // namespace

int WINAPI WinMain(HINSTANCE Instance, HINSTANCE, LPSTR, int Show)
{
    {
        std::vector<std::string> Args;
        int n = 0;
        if (LPWSTR *W = ::CommandLineToArgvW(::GetCommandLineW(), &n)) {
            for (int i = 1; i < n; ++i)
                Args.push_back(Utf8(W[i]));
            ::LocalFree(W);
        }
        switch (ParseWindowArgs(Args)) {
        case TWindowCommand::Help:
            Print(WindowUsage());
            return 0;
        case TWindowCommand::Version:
            Print(WindowVersionLine(MOLVAR_VERSION));
            return 0;
        case TWindowCommand::Open: break;
        }
    }
    INITCOMMONCONTROLSEX Icc{sizeof(INITCOMMONCONTROLSEX), ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&Icc);
    mainwin::TMainWindow Window(Instance);
    if (!Window.Create())
        return 1;
    // The bench of several boards: Ctrl+B switches; it may be the view the
    // program opens in.
    mainwin::TBenchWindow Bench(Instance, Window.Handle(), Window.Core(), SioBinding());
    if (!Bench.Create())
        return 1;
    const HWND First = Bench.Active() ? Bench.Handle() : Window.Handle();
    ::ShowWindow(First, Show);
    ::UpdateWindow(First);
    ::PostMessageW(Window.Handle(), mainwin::WM_APP_SHOWN, 0, 0);
    MSG Msg;
    while (::GetMessageW(&Msg, nullptr, 0, 0) > 0) {
        if (Bench.PreTranslate(Msg))
            continue;
        if (Window.PreTranslate(Msg))
            continue;
        ::TranslateMessage(&Msg);
        ::DispatchMessageW(&Msg);
    }
    return int(Msg.wParam);
}
