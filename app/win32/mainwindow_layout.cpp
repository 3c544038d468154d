// The native window's panels and controls: their creation, fonts and places.
#include "mainwindow.h"

namespace mainwin {

// Text with "\n" line ends as an edit control wants it, "\r\n".
std::wstring EditText(const std::string &Utf8Text)
{
    std::wstring In = Utf16(Utf8Text), Out;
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

LRESULT CALLBACK PanelProc(HWND Hwnd, UINT Msg, WPARAM W, LPARAM L)
{
    switch (Msg) {
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_MEASUREITEM:
    case WM_DRAWITEM:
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
    for (HFONT F : {FVerdictFont, FBoldFont})
        if (F)
            ::DeleteObject(F);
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
    // The program's icon (molvar_bsl.rc), in the sizes the system asks for.
    Main.hIcon = ::LoadIconW(FInstance, MAKEINTRESOURCEW(IDI_MOLVAR));
    Main.hIconSm = static_cast<HICON>(::LoadImageW(FInstance, MAKEINTRESOURCEW(IDI_MOLVAR), IMAGE_ICON,
                                                   ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), 0));
    Main.hbrBackground = ::GetSysColorBrush(COLOR_BTNFACE);
    Main.lpszClassName = MOLVAR_MAIN_CLASS;
    if (!::RegisterClassExW(&Main))
        return false;

    // The outer bounds from the settings, made to fit the monitor they open on.
    const TWindowRect R = FitToScreen(FCore->Settings().Rect);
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
    // Created in the order of the focus: the summary, the filter, the list,
    // the tab stops of Panel2 in their order, the log, the counters' reset.
    pnlMain = Panel(FHwnd, idPnlMain, bvRaised);
    const DWORD Pane = WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL;
    memPrjInfo = ::CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE | Pane, 0, 0, 0, 0, pnlMain,
                                   HMENU(INT_PTR(idMemPrjInfo)), FInstance, nullptr);
    Panel1 = Panel(pnlMain, idPanel1, bvRaised);
    // Above the list: its filter, before it in the focus order.
    edtFilter = ::CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, 0,
                                  0, 0, 0, Panel1, HMENU(INT_PTR(idEdtFilter)), FInstance, nullptr);
    ::SendMessageW(edtFilter, EM_SETCUEBANNER, TRUE, LPARAM(L"Фильтр (Ctrl+F)"));
    lstProjects = ::CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                                    WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL
                                        | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER,
                                    0, 0, 0, 0, Panel1, HMENU(INT_PTR(idLstProjects)), FInstance, nullptr);
    // A name cut at its column's end shows whole in a tip over it.
    ListView_SetExtendedListViewStyle(lstProjects, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER | LVS_EX_LABELTIP);
    LVCOLUMNW Col{};
    Col.mask = LVCF_TEXT | LVCF_WIDTH;
    Col.pszText = const_cast<wchar_t *>(L"Проект");
    ::SendMessageW(lstProjects, LVM_INSERTCOLUMNW, 0, LPARAM(&Col));
    Col.pszText = const_cast<wchar_t *>(L"Файл");
    ::SendMessageW(lstProjects, LVM_INSERTCOLUMNW, 1, LPARAM(&Col));

    Panel2 = Panel(Panel1, idPanel2, bvRaisedLowered);
    Label1 = Control(Panel2, L"STATIC", L"Порт:", SS_LEFT, idLabel1);
    // Drawn by the window: each row shows its device and what is there.
    cbxPort = Control(Panel2, WC_COMBOBOXW, L"",
                      WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS,
                      idCbxPort);
    for (int i = 0; i < PortCount; ++i)
        ::SendMessageW(cbxPort, CB_ADDSTRING, 0, LPARAM(Utf16(PortItemText(i)).c_str()));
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
    CreateStatus();

    MakeFonts();
    Layout();
    // Selected once the list has its width, so that its text shows from the start.
    const int Index = FCore->Settings().PortIndex;
    ::SendMessageW(cbxPort, CB_SETCURSEL, WPARAM(Index), 0);
    FCore->PortChanged(Index, false);   // the stored selection, not the operator's pick
    SizePortList();
    ::SetTimer(FHwnd, PortTimer, PortPollMs, nullptr);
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
    MakeStatusFonts();
}

// pnlMain keeps its height up to the design height (and takes half of what a
// taller window has beyond it, so that the project list grows), Panel1 its
// width, Panel2 its height; the filter stands above the list; the summary
// takes the rest of pnlMain's width, the log everything under pnlMain but for
// the progress strip and the status area.
void TMainWindow::Layout()
{
    RECT C;
    ::GetClientRect(FHwnd, &C);
    const int Cw = C.right, Ch = C.bottom;
    const int MainH = MainHeight(Ch);
    ::MoveWindow(pnlMain, 0, 0, Cw, MainH, TRUE);
    ::MoveWindow(Panel1, S(1), S(1), S(LeftPanelWidth), MainH - S(2), TRUE);
    ::MoveWindow(memPrjInfo, S(1 + LeftPanelWidth), S(1), std::max(0, Cw - S(2 + LeftPanelWidth)), MainH - S(2),
                 TRUE);
    ::MoveWindow(Panel2, S(1), S(1), S(LeftPanelWidth - 2), S(TopPanelHeight), TRUE);
    ::MoveWindow(edtFilter, S(1), S(1 + TopPanelHeight), S(LeftPanelWidth - 2), S(FilterHeight), TRUE);
    ::MoveWindow(lstProjects, S(1), S(1 + TopPanelHeight + FilterHeight), S(LeftPanelWidth - 2),
                 std::max(0, MainH - S(4 + TopPanelHeight + FilterHeight)), TRUE);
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

    const int LogTop = MainH, Strip = S(StripHeight), Status = S(StatusHeight);
    const int LogHeight = std::max(0, Ch - LogTop - Strip - Status);
    ::MoveWindow(memInfo, 0, LogTop, Cw, LogHeight, TRUE);
    ::MoveWindow(FBar, S(2), LogTop + LogHeight + S(1), std::max(0, Cw - S(54)), S(16), TRUE);
    ::MoveWindow(FElapsed, std::max(0, Cw - S(50)), LogTop + LogHeight + S(2), S(48), S(14), TRUE);
    LayoutStatus(LogTop + LogHeight + Strip, Cw);
}

}  // namespace mainwin
