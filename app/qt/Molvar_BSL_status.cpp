// Main window: the status area under the log (the verdict of the programming
// runs, large enough to be read from a metre away, and the boards' counters),
// the keys of the main actions, the visible focus of the project list, the
// program's icon and the window's fit to the screen it opens on. What the
// status says is the core's (core/runstatus.h); this draws it.

#include <QAbstractItemView>
#include <QBoxLayout>
#include <QGuiApplication>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeWidget>

#include "Molvar_BSL.h"

namespace {

// Pixel heights of the status area's texts and of the area itself.
const int VerdictPixels = 26, DetailPixels = 13, StatusHeight = 58;
// The verdict's colours: a pass green, a failure red, both dark enough on
// the button face for text.
const QColor DoneColour(0x1B, 0x7F, 0x2A), FailedColour(0xC6, 0x1A, 0x1A);

// Draws the project list's rows as usual and, while the list has the focus,
// a frame of two pixels around the current row, so the focus shows even
// where the selection looks the same with and without it.
class TFocusDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *Painter, const QStyleOptionViewItem &Option, const QModelIndex &Index) const override
    {
        QStyledItemDelegate::paint(Painter, Option, Index);
        const auto *View = qobject_cast<const QAbstractItemView *>(Option.widget);
        if (!View || !View->hasFocus() || View->currentIndex().row() != Index.row())
            return;
        Painter->save();
        QPen Pen(Option.palette.color(QPalette::Active, QPalette::WindowText), 2);
        Pen.setStyle(Qt::DotLine);
        Painter->setPen(Pen);
        const QRect R = Option.rect.adjusted(0, 1, 0, -1);
        Painter->drawLine(R.topLeft(), R.topRight());
        Painter->drawLine(R.bottomLeft(), R.bottomRight());
        if (Index.column() == 0)
            Painter->drawLine(R.topLeft() + QPoint(1, 0), R.bottomLeft() + QPoint(1, 0));
        if (Index.column() == Index.model()->columnCount() - 1)
            Painter->drawLine(R.topRight(), R.bottomRight());
        Painter->restore();
    }
};

QLabel *NewStatusLabel(QWidget *Parent, const char *Name, int Pixels, bool Bold)
{
    auto *L = new QLabel(Parent);
    L->setObjectName(QString::fromLatin1(Name));
    QFont F = L->font();
    F.setPixelSize(Pixels);
    F.setBold(Bold);
    L->setFont(F);
    L->setTextFormat(Qt::PlainText);
    return L;
}

}  // namespace

// ---------------------------------------------------------------- status area

void TfrmMain::CreateStatus()
{
    QWidget *Area = memInfo->parentWidget();
    pnlStatus = new QFrame(Area);
    pnlStatus->setObjectName(QStringLiteral("pnlStatus"));
    pnlStatus->setFrameStyle(QFrame::Panel | QFrame::Raised);
    pnlStatus->setFixedHeight(StatusHeight);
    lblVerdict = NewStatusLabel(pnlStatus, "lblVerdict", VerdictPixels, true);
    lblVerdictDetail = NewStatusLabel(pnlStatus, "lblVerdictDetail", DetailPixels, false);
    lblCounters = NewStatusLabel(pnlStatus, "lblCounters", DetailPixels, true);
    lblCounters->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    btnResetCounters = new QPushButton(QStringLiteral("Сбросить счёт"), pnlStatus);
    btnResetCounters->setObjectName(QStringLiteral("btnResetCounters"));
    btnResetCounters->setAutoDefault(false);
    connect(btnResetCounters, &QPushButton::clicked, this, [this] { FCore->ResetCounters(); });

    auto *Row = new QHBoxLayout(pnlStatus);
    Row->setContentsMargins(8, 2, 6, 2);
    auto *Words = new QVBoxLayout;
    Words->setSpacing(0);
    Words->addWidget(lblVerdict);
    Words->addWidget(lblVerdictDetail);
    Row->addLayout(Words, 1);
    auto *Count = new QVBoxLayout;
    Count->setSpacing(2);
    Count->addWidget(lblCounters);
    Count->addWidget(btnResetCounters, 0, Qt::AlignRight);
    Row->addLayout(Count);
    static_cast<QBoxLayout *>(Area->layout())->addWidget(pnlStatus);

    // The running time counts on in the status as in the strip.
    connect(FTick, &QTimer::timeout, this, &TfrmMain::StatusChanged);
    StatusChanged();
}

void TfrmMain::StatusChanged()
{
    const TRunState S = FCore->Status();
    lblVerdict->setText(QString::fromStdString(StatusTitle(S)));
    // The failure's line may be long: cut at the area's end, whole in the tip.
    const QString Detail = QString::fromStdString(StatusDetail(S));
    lblVerdictDetail->setText(Detail);
    lblVerdictDetail->setToolTip(Detail);
    lblCounters->setText(QString::fromStdString(StatusCounters(S)));
    QPalette P = lblVerdict->palette();
    const QColor Text = S.Phase == TRunPhase::Done     ? DoneColour
                        : S.Phase == TRunPhase::Failed ? FailedColour
                        : S.Phase == TRunPhase::Idle   ? palette().color(QPalette::Disabled, QPalette::WindowText)
                                                       : palette().color(QPalette::Active, QPalette::WindowText);
    for (auto Group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        P.setColor(Group, QPalette::WindowText, Text);
    lblVerdict->setPalette(P);
}

// ---------------------------------------------------------------- keys and focus

void TfrmMain::CreateKeys()
{
    // The captions stay as they are (no access keys); function keys do the
    // main actions, and each button's tip names its key. A key of a disabled
    // button does nothing, as its click would.
    struct TKey {
        QPushButton *Button;
        QKeySequence Key;
    };
    const TKey Keys[] = {
        {Button1, QKeySequence(Qt::Key_F5)},      {btnProg, QKeySequence(Qt::Key_F9)},
        {btnBreak, QKeySequence(Qt::Key_Escape)}, {btnConnect, QKeySequence(Qt::Key_F6)},
        {btnDisconnect, QKeySequence(Qt::Key_F7)},
    };
    for (const TKey &K : Keys) {
        auto *S = new QShortcut(K.Key, this);
        S->setObjectName(QStringLiteral("key_") + K.Button->objectName());
        S->setContext(Qt::WindowShortcut);
        QPushButton *B = K.Button;
        connect(S, &QShortcut::activated, B, [B] {
            if (B->isEnabled())
                B->click();
        });
        B->setToolTip(B->text() + QStringLiteral(" (") + K.Key.toString(QKeySequence::NativeText)
                      + QStringLiteral(")"));
    }
    auto *Find = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this);
    Find->setObjectName(QStringLiteral("key_edtFilter"));
    connect(Find, &QShortcut::activated, this, [this] {
        edtFilter->setFocus(Qt::ShortcutFocusReason);
        edtFilter->selectAll();
    });

    // The list shows where its focus is: a frame round the current row, and
    // a current row as soon as the focus comes (the first one shown, not
    // selected, so nothing is loaded until the operator picks it).
    lstProjects->setItemDelegate(new TFocusDelegate(lstProjects));
    lstProjects->installEventFilter(this);
}

bool TfrmMain::eventFilter(QObject *Watched, QEvent *e)
{
    if (Watched == lstProjects && (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut)) {
        if (e->type() == QEvent::FocusIn && !lstProjects->currentIndex().isValid())
            for (int i = 0; i < lstProjects->topLevelItemCount(); ++i)
                if (!lstProjects->topLevelItem(i)->isHidden()) {
                    lstProjects->selectionModel()->setCurrentIndex(lstProjects->model()->index(i, 0),
                                                                   QItemSelectionModel::NoUpdate);
                    break;
                }
        lstProjects->viewport()->update();
    }
    return QMainWindow::eventFilter(Watched, e);
}

// ---------------------------------------------------------------- icon and screen

void TfrmMain::FitToScreen()
{
    // Stored bounds that a screen cannot hold (written at another scale, or
    // on a larger screen) are made to fit the available area of the screen
    // under the window's top left corner (the primary one when none is):
    // smaller first, then moved in. Bounds that fit are kept as stored.
    QScreen *On = QGuiApplication::screenAt(pos());
    if (!On)
        On = QGuiApplication::primaryScreen();
    if (!On)
        return;
    const QRect Room = On->availableGeometry();
    const QSize Outer = FPendingOuterSize.isValid() ? FPendingOuterSize : frameGeometry().size();
    const QSize Fitted = Outer.boundedTo(Room.size());
    if (Fitted == Outer && (QGuiApplication::screenAt(pos()) == nullptr || Room.contains(QRect(pos(), Outer))))
        return;
    QPoint At = pos();
    if (QGuiApplication::screenAt(pos())) {
        At.setX(qBound(Room.left(), At.x(), Room.right() + 1 - Fitted.width()));
        At.setY(qBound(Room.top(), At.y(), Room.bottom() + 1 - Fitted.height()));
    }
    move(At);
    resize(Fitted);
    FPendingOuterSize = Fitted;
}
