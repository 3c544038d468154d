// The native window's port list: beside each item's name, in the drop-down
// list, the device it opens and what is plugged in there (the core's
// details), drawn by the window; and the listing of the ports present
// repeated on a timer and whenever the system tells of a device arriving or
// leaving (WM_DEVICECHANGE).
#include "mainwindow.h"

namespace mainwin {

namespace {

// Between an item's name and its detail.
const wchar_t *const DetailGap = L"   ";

std::wstring ItemText(HWND Box, UINT Item)
{
    const LRESULT n = ::SendMessageW(Box, CB_GETLBTEXTLEN, Item, 0);
    if (n == CB_ERR)
        return {};
    std::wstring Text(size_t(n) + 1, L'\0');
    const LRESULT got = ::SendMessageW(Box, CB_GETLBTEXT, Item, LPARAM(Text.data()));
    Text.resize(got == CB_ERR ? 0 : size_t(got));
    return Text;
}

}  // namespace

void TMainWindow::MeasurePortItem(MEASUREITEMSTRUCT &M) const
{
    // The selection field (-1) and the rows alike: the form font's line.
    M.itemHeight = UINT(S(PortItemHeight));
}

void TMainWindow::DrawPortItem(const DRAWITEMSTRUCT &D) const
{
    if (D.itemID == UINT(-1))
        return;   // the edit field draws itself
    const bool Selected = (D.itemState & ODS_SELECTED) != 0;
    ::FillRect(D.hDC, &D.rcItem, ::GetSysColorBrush(Selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    const int OldMode = ::SetBkMode(D.hDC, TRANSPARENT);
    const COLORREF OldColour = ::SetTextColor(D.hDC, ::GetSysColor(Selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    const HGDIOBJ OldFont = ::SelectObject(D.hDC, FFormFont);
    const std::wstring Detail = Utf16(FCore->PortDetail(int(D.itemID)));
    std::wstring Text = ItemText(cbxPort, D.itemID);
    if (!Detail.empty())
        Text += DetailGap + Detail;
    RECT R = D.rcItem;
    R.left += S(2);
    ::DrawTextW(D.hDC, Text.c_str(), int(Text.size()), &R, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    if (D.itemState & ODS_FOCUS)
        ::DrawFocusRect(D.hDC, &D.rcItem);
    ::SelectObject(D.hDC, OldFont);
    ::SetTextColor(D.hDC, OldColour);
    ::SetBkMode(D.hDC, OldMode);
}

void TMainWindow::SizePortList()
{
    ::SendMessageW(cbxPort, CB_SETITEMHEIGHT, WPARAM(-1), S(PortItemHeight));
    ::SendMessageW(cbxPort, CB_SETITEMHEIGHT, 0, S(PortItemHeight));
    // The drop-down list opens as wide as its widest row; the box keeps its size.
    const HDC Dc = ::GetDC(cbxPort);
    const HGDIOBJ Old = ::SelectObject(Dc, FFormFont);
    int Widest = S(97);
    const int Count = int(::SendMessageW(cbxPort, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < Count; ++i) {
        const std::wstring Text = ItemText(cbxPort, UINT(i)) + DetailGap + Utf16(FCore->PortDetail(i));
        SIZE Size{};
        if (::GetTextExtentPoint32W(Dc, Text.c_str(), int(Text.size()), &Size))
            Widest = std::max(Widest, int(Size.cx) + S(8) + ::GetSystemMetrics(SM_CXVSCROLL));
    }
    ::SelectObject(Dc, Old);
    ::ReleaseDC(cbxPort, Dc);
    ::SendMessageW(cbxPort, CB_SETDROPPEDWIDTH, WPARAM(Widest), 0);
}

void TMainWindow::RefreshPorts()
{
    // The items stay "COM 1" .. "COM 20": the selection and a typed text are
    // untouched, only the details change.
    if (!FCore->RefreshPorts())
        return;
    SizePortList();
    COMBOBOXINFO Info{};
    Info.cbSize = sizeof Info;
    if (::GetComboBoxInfo(cbxPort, &Info) && Info.hwndList)
        ::InvalidateRect(Info.hwndList, nullptr, TRUE);
}

}  // namespace mainwin
