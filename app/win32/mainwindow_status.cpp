// The native window's status area under the log (the verdict of the runs,
// large enough to be read from a metre away, and the boards' counters), the
// project list's filter, the keys of the main actions, the list's
// visible focus and the window's fit to the monitor it opens on. What the
// status says is the core's (core/runstatus.h); this draws it.
#include "mainwindow.h"

namespace mainwin {

namespace {

// The verdict's colours: a pass green, a failure red, both dark enough on
// the button face for text.
constexpr COLORREF DoneColour = RGB(0x1B, 0x7F, 0x2A), FailedColour = RGB(0xC6, 0x1A, 0x1A);
constexpr int VerdictPixels = 26;

}  // namespace

// ---------------------------------------------------------------- status area

void TMainWindow::CreateStatus()
{
    pnlStatus = Panel(FHwnd, idPnlStatus, bvRaised);
    lblVerdict = Control(pnlStatus, L"STATIC", L"", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, idLblVerdict);
    lblVerdictDetail = Control(pnlStatus, L"STATIC", L"", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, idLblVerdictDetail);
    lblCounters = Control(pnlStatus, L"STATIC", L"", SS_RIGHT | SS_NOPREFIX, idLblCounters);
    btnResetCounters = Control(pnlStatus, L"BUTTON", L"Сбросить счёт", WS_TABSTOP | BS_PUSHBUTTON, idBtnResetCounters);
}

void TMainWindow::MakeStatusFonts()
{
    if (FVerdictFont)
        ::DeleteObject(FVerdictFont);
    if (FBoldFont)
        ::DeleteObject(FBoldFont);
    FVerdictFont = ::CreateFontW(-S(VerdictPixels), 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, RUSSIAN_CHARSET,
                                 OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS,
                                 L"Microsoft Sans Serif");
    FBoldFont = ::CreateFontW(-S(13), 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, RUSSIAN_CHARSET, OUT_DEFAULT_PRECIS,
                              CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Microsoft Sans Serif");
    ::SendMessageW(lblVerdict, WM_SETFONT, WPARAM(FVerdictFont), TRUE);
    ::SendMessageW(lblCounters, WM_SETFONT, WPARAM(FBoldFont), TRUE);
    for (HWND C : {lblVerdictDetail, btnResetCounters, edtFilter})
        ::SendMessageW(C, WM_SETFONT, WPARAM(FFormFont), TRUE);
}

// The area's own layout: the verdict and the line under it on the left, the
// counters and their reset on the right.
void TMainWindow::LayoutStatus(int Top, int Width)
{
    ::MoveWindow(pnlStatus, 0, Top, Width, S(StatusHeight), TRUE);
    const int Right = std::max(0, Width - S(140));
    ::MoveWindow(lblVerdict, S(8), S(3), std::max(0, Right - S(12)), S(32), TRUE);
    ::MoveWindow(lblVerdictDetail, S(8), S(37), std::max(0, Right - S(12)), S(16), TRUE);
    ::MoveWindow(lblCounters, Right, S(6), S(132), S(16), TRUE);
    ::MoveWindow(btnResetCounters, Right + S(40), S(28), S(92), S(23), TRUE);
}

void TMainWindow::StatusChanged()
{
    const TRunState St = FCore->Status();
    ::SetWindowTextW(lblVerdict, Utf16(StatusTitle(St)).c_str());
    ::SetWindowTextW(lblVerdictDetail, Utf16(StatusDetail(St)).c_str());
    ::SetWindowTextW(lblCounters, Utf16(StatusCounters(St)).c_str());
    ::InvalidateRect(lblVerdict, nullptr, TRUE);
}

COLORREF TMainWindow::VerdictColour() const
{
    switch (FCore->Status().Phase) {
    case TRunPhase::Done: return DoneColour;
    case TRunPhase::Failed: return FailedColour;
    case TRunPhase::Idle: return ::GetSysColor(COLOR_GRAYTEXT);
    case TRunPhase::Running: break;
    }
    return ::GetSysColor(COLOR_WINDOWTEXT);
}

int TMainWindow::MainHeight(int Height) const
{
    return S(MainPanelHeight) + std::max(0, Height - S(DesignClientHeight)) / 2;
}

// ---------------------------------------------------------------- project filter and tips

void TMainWindow::FillList()
{
    // The row selected now, as an index of FRows.
    int Selected = -1;
    const int At = int(::SendMessageW(lstProjects, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED));
    if (At >= 0) {
        LVITEMW Item{};
        Item.mask = LVIF_PARAM;
        Item.iItem = At;
        if (::SendMessageW(lstProjects, LVM_GETITEMW, 0, LPARAM(&Item)))
            Selected = int(Item.lParam);
    }
    const std::string Filter = Utf8(WindowText(edtFilter));
    FRefreshing = true;
    ::SendMessageW(lstProjects, LVM_DELETEALLITEMS, 0, 0);
    bool Kept = false;
    for (size_t i = 0, Row = 0; i < FRows.size(); ++i) {
        if (!RowMatches(FRows[i], Filter))
            continue;
        const std::wstring Caption = Utf16(FRows[i].Caption), File = Utf16(FRows[i].Shown);
        LVITEMW Item{};
        Item.mask = LVIF_TEXT | LVIF_PARAM;
        Item.iItem = int(Row++);
        Item.pszText = const_cast<wchar_t *>(Caption.c_str());
        Item.lParam = LPARAM(i);
        const int Index = int(::SendMessageW(lstProjects, LVM_INSERTITEMW, 0, LPARAM(&Item)));
        LVITEMW Sub{};
        Sub.iSubItem = 1;
        Sub.pszText = const_cast<wchar_t *>(File.c_str());
        ::SendMessageW(lstProjects, LVM_SETITEMTEXTW, WPARAM(Index), LPARAM(&Sub));
        if (int(i) == Selected) {
            LVITEMW State{};
            State.stateMask = State.state = LVIS_SELECTED | LVIS_FOCUSED;
            ::SendMessageW(lstProjects, LVM_SETITEMSTATE, WPARAM(Index), LPARAM(&State));
            Kept = true;
        }
    }
    FRefreshing = false;
    // What "Записать" programs is what the window shows: a selected row that
    // the filter hides takes the project with it.
    if (Selected >= 0 && !Kept) {
        FCore->DropProject();
        ::SetWindowTextW(memPrjInfo, L"");
    }
}

// ---------------------------------------------------------------- keys and focus

bool TMainWindow::ActionKey(const MSG &Msg)
{
    if (Msg.message != WM_KEYDOWN || (Msg.lParam & (1 << 30)))
        return false;
    const bool Ctrl = ::GetKeyState(VK_CONTROL) < 0, Alt = ::GetKeyState(VK_MENU) < 0;
    if (Alt)
        return false;
    if (Ctrl) {
        if (Msg.wParam != 'F')
            return false;
        ::SetFocus(edtFilter);
        ::SendMessageW(edtFilter, EM_SETSEL, 0, -1);
        return true;
    }
    HWND Button = nullptr;
    switch (Msg.wParam) {
    case VK_F5: Button = Button1; break;
    case VK_F9: Button = btnProg; break;
    case VK_F6: Button = btnConnect; break;
    case VK_F7: Button = btnDisconnect; break;
    case VK_ESCAPE:
        // An open drop-down of the port list takes its Escape itself.
        if (::SendMessageW(cbxPort, CB_GETDROPPEDSTATE, 0, 0))
            return false;
        Button = btnBreak;
        break;
    default: return false;
    }
    // A key of a disabled button does nothing, as its click would.
    if (::IsWindowEnabled(Button))
        ::SendMessageW(Button, BM_CLICK, 0, 0);
    return true;
}

void TMainWindow::ListFocused()
{
    // The focus shows: focus rectangles are drawn from the start (not only
    // once the keyboard has been used), and the list gets a current row (the
    // first, not selected, so nothing is loaded until the operator picks it).
    ::SendMessageW(FHwnd, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
    if (::SendMessageW(lstProjects, LVM_GETNEXTITEM, WPARAM(-1), LVNI_FOCUSED) >= 0
        || ::SendMessageW(lstProjects, LVM_GETITEMCOUNT, 0, 0) == 0)
        return;
    LVITEMW State{};
    State.stateMask = LVIS_FOCUSED;
    State.state = LVIS_FOCUSED;
    ::SendMessageW(lstProjects, LVM_SETITEMSTATE, 0, LPARAM(&State));
}

// ---------------------------------------------------------------- the screen

TWindowRect TMainWindow::FitToScreen(const TWindowRect &Stored)
{
    // Stored bounds that the monitor cannot hold (written at another scale,
    // or on a larger monitor) are made to fit the work area of the monitor
    // under the window's top left corner (the primary one when none is):
    // smaller first, then moved in. Bounds that fit are kept as stored.
    const POINT Corner{Stored.Left, Stored.Top};
    HMONITOR On = ::MonitorFromPoint(Corner, MONITOR_DEFAULTTONULL);
    const bool Seen = On != nullptr;
    if (!On)
        On = ::MonitorFromPoint(Corner, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO Info{};
    Info.cbSize = sizeof Info;
    if (!On || !::GetMonitorInfoW(On, &Info))
        return Stored;
    const RECT &Work = Info.rcWork;
    TWindowRect R = Stored;
    R.Width = std::min<int>(R.Width, Work.right - Work.left);
    R.Height = std::min<int>(R.Height, Work.bottom - Work.top);
    if (Seen) {
        R.Left = std::clamp<int>(R.Left, Work.left, Work.right - R.Width);
        R.Top = std::clamp<int>(R.Top, Work.top, Work.bottom - R.Height);
    }
    return R;
}

}  // namespace mainwin
