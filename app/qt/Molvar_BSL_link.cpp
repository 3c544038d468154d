// Serial link: port choice and connection (the core's), and the controls that
// show whether the port is open. The control-line sequences and the loader
// frames are the engine's (bsl/bslengine.h).

#include <QAbstractItemView>
#include <QComboBox>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTimer>

#include "Molvar_BSL.h"

namespace {

// Draws an item of the drop-down list as its name and, after it, its detail.
class TPortItemDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *Option, const QModelIndex &Index) const override
    {
        QStyledItemDelegate::initStyleOption(Option, Index);
        const QString Detail = Index.data(TfrmMain::PortDetailRole).toString();
        if (!Detail.isEmpty())
            Option->text += QStringLiteral("   ") + Detail;
    }
};

}  // namespace

void TfrmMain::SetUpPortList()
{
    cbxPort->setItemDelegate(new TPortItemDelegate(cbxPort));
    ShowPortDetails();
    FPortsReady = true;
    // Plugging an adapter in or out shows within a poll: one listing of
    // sysfs or of the device manager, no port opened.
    FPortPoll = new QTimer(this);
    FPortPoll->setInterval(PortPollMs);
    connect(FPortPoll, &QTimer::timeout, this, &TfrmMain::RefreshPorts);
    FPortPoll->start();
}

void TfrmMain::ShowPortDetails()
{
    int Widest = cbxPort->width();
    const QFontMetrics Metrics(cbxPort->view()->font());
    for (int i = 0; i < cbxPort->count(); ++i) {
        const QString Detail = QString::fromStdString(FCore->PortDetail(i));
        cbxPort->setItemData(i, Detail, PortDetailRole);
        cbxPort->setItemData(i, Detail, Qt::ToolTipRole);
        Widest = std::max(Widest, Metrics.horizontalAdvance(cbxPort->itemText(i) + QStringLiteral("   ") + Detail));
    }
    // The list opens wide enough for its details; the box keeps its size.
    cbxPort->view()->setMinimumWidth(Widest + 2 * Metrics.averageCharWidth() + 20);
}

void TfrmMain::RefreshPorts()
{
    // The items stay "COM 1" .. "COM 20": the selection and a typed text are
    // untouched, only what is shown beside the items changes.
    if (FCore->RefreshPorts())
        ShowPortDetails();
}

void TfrmMain::cbxPortChange()
{
    FCore->PortChanged(cbxPort->currentIndex(), FPortsReady);
    // A chosen offered entry is in [Ports] now; its detail says so.
    if (FPortsReady)
        ShowPortDetails();
}

void TfrmMain::cbxPortTyped(const QString &Text)
{
    FCore->PortTyped(Text.toStdString());
}

void TfrmMain::btnConnectClick()
{
    FCore->Connect();
}

void TfrmMain::btnDisconnectClick()
{
    FCore->Disconnect();
}

void TfrmMain::ConnectionChanged(bool Connected)
{
    btnConnect->setEnabled(!Connected);
    btnDisconnect->setEnabled(Connected);
    cbxPort->setEnabled(!Connected);
}
