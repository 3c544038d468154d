// Main window: creation of the controls, their layout, the settings file
// settings.ini, activation and destruction.
#include "Molvar_BSL.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QIcon>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionButton>
#include <qdrawutil.h>
#include <QThread>
#include <QTranslator>
#include <QTreeWidget>
#include <QLibraryInfo>
#include <QScopeGuard>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <unistd.h>
#endif

#include "formfont.h"
#include "sio.h"

namespace {

// Pixels between the end of "Порт:" and the port list.
const int LabelGap = 2;
// The client area of the design and pnlMain's height in it; the filter
// field's height above the project list.
const int DesignClientHeight = 460, DesignMainHeight = 241, FilterHeight = 22;

// Event posted to the window when it is first shown; it fills the project list
// on platforms that never activate the window.
QEvent::Type AfterFirstShowEvent()
{
    static const QEvent::Type Type = QEvent::Type(QEvent::registerEventType());
    return Type;
}


// A panel whose aligned children fill a side of it or the rest of it, in the
// order top, left, client (each kind in the order the children were added),
// inside its bevels. The other children keep their places and sizes.
class TAlignPanel : public QFrame
{
public:
    enum TBevel { bvNone, bvRaised, bvRaisedLowered };
    enum TAlign { alTop, alLeft, alClient };

    TAlignPanel(QWidget *Parent, TBevel Bevel) : QFrame(Parent), FBevel(Bevel)
    {
        switch (Bevel) {
        case bvNone:
            setFrameStyle(QFrame::NoFrame);
            break;
        case bvRaised:  // one pixel, light above and left
            setFrameStyle(QFrame::Panel | QFrame::Raised);
            setLineWidth(1);
            break;
        case bvRaisedLowered:  // drawn by paintEvent: raised outer, lowered inner
            setFrameStyle(QFrame::NoFrame);
            setContentsMargins(2, 2, 2, 2);
            break;
        }
    }

    void AddAligned(QWidget *Child, TAlign Align) { FAligned.append({Child, Align}); }
    // Called with the panel's size before its children are arranged: may
    // change the heights and widths of the aligned ones.
    std::function<void(const QSize &)> BeforeArrange;

    void Arrange()
    {
        if (BeforeArrange)
            BeforeArrange(size());
        QRect r = contentsRect();
        for (TAlign kind : {alTop, alLeft, alClient}) {
            for (const auto &a : FAligned) {
                if (a.Align != kind)
                    continue;
                switch (kind) {
                case alTop: {
                    const int h = a.Child->height();
                    a.Child->setGeometry(r.left(), r.top(), qMax(0, r.width()), h);
                    r.setTop(r.top() + h);
                    break;
                }
                case alLeft: {
                    const int w = a.Child->width();
                    a.Child->setGeometry(r.left(), r.top(), w, qMax(0, r.height()));
                    r.setLeft(r.left() + w);
                    break;
                }
                case alClient:
                    a.Child->setGeometry(r.left(), r.top(), qMax(0, r.width()), qMax(0, r.height()));
                    break;
                }
            }
        }
    }

protected:
    void resizeEvent(QResizeEvent *e) override
    {
        QFrame::resizeEvent(e);
        Arrange();
    }

    void paintEvent(QPaintEvent *e) override
    {
        if (FBevel != bvRaisedLowered) {
            QFrame::paintEvent(e);
            return;
        }
        QPainter p(this);
        qDrawShadePanel(&p, rect(), palette(), false, 1);
        qDrawShadePanel(&p, rect().adjusted(1, 1, -1, -1), palette(), true, 1);
    }

private:
    struct TAligned {
        QWidget *Child;
        TAlign Align;
    };
    TBevel FBevel;
    QList<TAligned> FAligned;
};

QPlainTextEdit *NewPane(QWidget *Parent, const char *Name, const QRect &Rect)
{
    auto *m = new QPlainTextEdit(Parent);
    m->setObjectName(QString::fromLatin1(Name));
    m->setGeometry(Rect);
    m->setFont(PaneFont());
    QPalette pal = m->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        pal.setColor(group, QPalette::Base, pal.color(group, QPalette::Button));
    m->setPalette(pal);
    m->setLineWrapMode(QPlainTextEdit::NoWrap);
    m->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m->setTabChangesFocus(true);
    return m;
}

// A push button that Enter clicks as well as Space, as operators expect of a
// focused button.
class TButton : public QPushButton
{
public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent *e) override
    {
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
            && (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            e->accept();
            if (!e->isAutoRepeat())
                click();
            return;
        }
        QPushButton::keyPressEvent(e);
    }
};

// A button; TabStop false gives one that takes the focus only from a click.
QPushButton *NewButton(QWidget *Parent, const char *Name, const QString &Caption,
                       const QRect &Rect, bool TabStop = true)
{
    auto *b = new TButton(Caption, Parent);
    b->setObjectName(QString::fromLatin1(Name));
    b->setGeometry(Rect);
    b->setAutoDefault(false);
    b->setFocusPolicy(TabStop ? Qt::StrongFocus : Qt::ClickFocus);
    return b;
}

// Pixels of Control's width that its caption may take in Font: a button's
// contents, a check box's room right of its box, the label's room up to the
// port list.
int CaptionRoom(TfrmMain &w, QWidget *Control)
{
    if (auto *b = qobject_cast<QPushButton *>(Control)) {
        QStyleOptionButton o;
        o.initFrom(b);
        return b->style()->subElementRect(QStyle::SE_PushButtonContents, &o, b).width();
    }
    if (auto *c = qobject_cast<QCheckBox *>(Control)) {
        c->ensurePolished();
        QStyleOptionButton o;
        o.initFrom(c);
        return c->style()->subElementRect(QStyle::SE_CheckBoxContents, &o, c).width();
    }
    return w.cbxPort->x() - w.Label1->x() - LabelGap;
}

// The form's font at the largest pixel size at which every caption of
// Panel2 fits into its control (FitFont).
void FitFormFont(TfrmMain &w)
{
    QList<TCaptionRoom> captions;
    for (QWidget *c : w.Panel2->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (auto *b = qobject_cast<QAbstractButton *>(c))
            captions.append({b->text(), CaptionRoom(w, c)});
        else if (auto *l = qobject_cast<QLabel *>(c))
            captions.append({l->text(), CaptionRoom(w, c)});
    }
    const QFont f = FitFont(w.font(), captions);
    w.setFont(f);
    // A control with a style sheet took its font when it was polished and no
    // longer follows the form's.
    w.cbxInfo->setFont(f);
}

}  // namespace

QIcon ProgramIcon()
{
    // The library's resources are linked in with it.
    Q_INIT_RESOURCE(icons);
    QIcon Icon;
    for (int Size : {16, 24, 32, 48, 64, 256})
        Icon.addFile(QStringLiteral(":/molvar_bsl/molvar_bsl-%1.png").arg(Size), QSize(Size, Size));
    return Icon;
}

bool LoadQtTranslations()
{
    auto *qt = new QTranslator(QCoreApplication::instance());
    if (!qt->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete qt;
        return false;
    }
    QCoreApplication::installTranslator(qt);
    return true;
}

TfrmMain::TfrmMain(const QString &AppDir, TFormSeams Seams)
    : QMainWindow(nullptr), FSeams(std::move(Seams))
{
    ApplySeamDefaults();
    // The folder as the file system spells it.
    FCore = std::make_unique<TMainCore>(
        static_cast<TMainView &>(*this), *FSeams.Sio,
        AppDir.isEmpty() ? std::string() : QFile::encodeName(QDir::fromNativeSeparators(AppDir)).toStdString());
    if (FSeams.Sleep)
        FCore->SetSleep(FSeams.Sleep);
    if (FSeams.ListPorts)
        FCore->SetPortLister(FSeams.ListPorts);
    CreateComponents();
    FormCreate();
    SetUpPortList();
}

TfrmMain::~TfrmMain()
{
    FCore->Shutdown();
    FormDestroy();
}

void TfrmMain::ApplySeamDefaults()
{
    if (!FSeams.Sio)
        FSeams.Sio = &SioBinding();
    // A dialog is owned by the window while it is on the screen; at shutdown
    // (the window already closed) it stands alone.
    if (!FSeams.ErrorDialog)
        FSeams.ErrorDialog = [this](const QString &Text) {
            QMessageBox::critical(isVisible() ? this : nullptr, QStringLiteral("Ошибка"), Text);
        };
    if (!FSeams.MessageBox)
        FSeams.MessageBox = [this](const QString &Text, const QString &Caption) {
            QMessageBox box(QMessageBox::NoIcon, Caption, Text, QMessageBox::Ok,
                            isVisible() ? this : nullptr);
            box.exec();
        };
    if (!FSeams.Question)
        FSeams.Question = [this](const QString &Text, const QString &Caption) {
            QMessageBox box(QMessageBox::Warning, Caption, Text, QMessageBox::Yes | QMessageBox::No,
                            isVisible() ? this : nullptr);
            box.setDefaultButton(QMessageBox::No);
            box.setEscapeButton(QMessageBox::No);
            FQuestionBox = &box;
            const int Answer = box.exec();
            FQuestionBox = nullptr;
            return Answer == QMessageBox::Yes;
        };
    if (!FSeams.SaveLogDialog)
        FSeams.SaveLogDialog = [this](const QString &Start) {
            // Qt's own dialog: the start folder may be named through this
            // process's descriptors (mniSaveLogClick), which a dialog run by
            // another process could not follow.
            return QFileDialog::getSaveFileName(this, QStringLiteral("Сохранить журнал"), Start,
                                                QStringLiteral("Текстовые файлы (*.txt);;Все файлы (*)"),
                                                nullptr, QFileDialog::DontUseNativeDialog);
        };
}

void TfrmMain::CreateComponents()
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Программатор MSP430"));
    setFont(FormFont());

    // Places and sizes below are those of the design client area, 707 x 460;
    // the aligned controls follow every later change of the window's size.
    auto *client = new TAlignPanel(this, TAlignPanel::bvNone);
    client->setObjectName(QStringLiteral("frmMainClient"));
    client->setGeometry(0, 0, 707, 460);
    setCentralWidget(client);
    // The project list grows with a window taller than the design size:
    // pnlMain takes half of the height beyond it, the log the other half. Up
    // to that size pnlMain keeps its 241 pixels.
    client->BeforeArrange = [this](const QSize &Client) {
        const int Extra = qMax(0, Client.height() - DesignClientHeight);
        pnlMain->resize(pnlMain->width(), DesignMainHeight + Extra / 2);
    };

    auto *main = new TAlignPanel(client, TAlignPanel::bvRaised);
    pnlMain = main;
    pnlMain->setObjectName(QStringLiteral("pnlMain"));
    pnlMain->setGeometry(0, 0, 707, 241);
    client->AddAligned(pnlMain, TAlignPanel::alTop);

    memPrjInfo = NewPane(pnlMain, "memPrjInfo", QRect(345, 1, 361, 239));
    main->AddAligned(memPrjInfo, TAlignPanel::alClient);

    // The log pane with the progress strip of a run under it.
    auto *logArea = new QWidget(client);
    logArea->setObjectName(QStringLiteral("logArea"));
    logArea->setGeometry(0, 241, 707, 219);
    client->AddAligned(logArea, TAlignPanel::alClient);
    memInfo = NewPane(logArea, "memInfo", QRect(0, 0, 707, 201));
    // The log is the program's record: it can be read, selected and copied,
    // but not typed into (typed text would end up in a saved log).
    memInfo->setReadOnly(true);
    memInfo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    CreateProgress();
    CreateStatus();

    auto *panel1 = new TAlignPanel(pnlMain, TAlignPanel::bvRaised);
    Panel1 = panel1;
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(1, 1, 344, 239);
    main->AddAligned(Panel1, TAlignPanel::alLeft);

    // Above the list: its filter, as high as a port-list row.
    edtFilter = new QLineEdit(Panel1);
    edtFilter->setObjectName(QStringLiteral("edtFilter"));
    edtFilter->setPlaceholderText(QStringLiteral("Фильтр (Ctrl+F)"));
    edtFilter->setClearButtonEnabled(true);
    edtFilter->setGeometry(1, 77, 342, FilterHeight);
    connect(edtFilter, &QLineEdit::textChanged, this, &TfrmMain::ApplyFilter);

    lstProjects = new QTreeWidget(Panel1);
    lstProjects->setObjectName(QStringLiteral("lstProjects"));
    lstProjects->setGeometry(1, 77 + FilterHeight, 342, 161 - FilterHeight);
    lstProjects->setColumnCount(2);
    lstProjects->setHeaderLabels({QStringLiteral("Проект"), QStringLiteral("Файл")});
    lstProjects->setRootIsDecorated(false);
    lstProjects->setItemsExpandable(false);
    lstProjects->setUniformRowHeights(true);
    lstProjects->setAllColumnsShowFocus(true);
    lstProjects->setSelectionMode(QAbstractItemView::SingleSelection);
    lstProjects->setSelectionBehavior(QAbstractItemView::SelectRows);
    lstProjects->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lstProjects->setSortingEnabled(false);
    {
        QHeaderView *h = lstProjects->header();
        h->setStretchLastSection(false);
        h->setSectionsMovable(false);
        h->setSectionResizeMode(0, QHeaderView::Stretch);
        h->setSectionResizeMode(1, QHeaderView::Fixed);
        h->resizeSection(1, 150);
        // The selection stays as visible when the list loses the focus.
        QPalette pal = lstProjects->palette();
        pal.setColor(QPalette::Inactive, QPalette::Highlight,
                     pal.color(QPalette::Active, QPalette::Highlight));
        pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     pal.color(QPalette::Active, QPalette::HighlightedText));
        lstProjects->setPalette(pal);
    }
    panel1->AddAligned(lstProjects, TAlignPanel::alClient);

    Panel2 = new TAlignPanel(Panel1, TAlignPanel::bvRaisedLowered);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setGeometry(1, 1, 342, 76);
    panel1->AddAligned(Panel2, TAlignPanel::alTop);
    panel1->AddAligned(edtFilter, TAlignPanel::alTop);

    // Created before cbxPort, so the list's box lies above it where they overlap.
    Label1 = new QLabel(QStringLiteral("Порт:"), Panel2);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label1->setGeometry(12, 16, 53, 13);

    cbxPort = new QComboBox(Panel2);
    cbxPort->setObjectName(QStringLiteral("cbxPort"));
    cbxPort->setEditable(true);
    cbxPort->setInsertPolicy(QComboBox::NoInsert);
    cbxPort->setCompleter(nullptr);
    cbxPort->setMaxVisibleItems(8);
    for (int i = 0; i < PortCount; ++i)
        cbxPort->addItem(QString::fromStdString(PortItemText(i)));
    cbxPort->setGeometry(44, 12, 97, 21);

    btnConnect = NewButton(Panel2, "btnConnect", QStringLiteral("Подкл."), QRect(144, 12, 45, 21));
    btnDisconnect =
        NewButton(Panel2, "btnDisconnect", QStringLiteral("Откл."), QRect(192, 12, 45, 21));
    // The service buttons lie below Panel2's 76 visible pixels: present and
    // enabled, but never seen and never reached with the Tab key.
    btnMassEraze = NewButton(Panel2, "btnMassEraze", QStringLiteral("Очистить"),
                             QRect(172, 108, 75, 25), false);
    btnReset = NewButton(Panel2, "btnReset", QStringLiteral("Сброс"), QRect(12, 83, 75, 25), false);
    Button1 = NewButton(Panel2, "Button1", QStringLiteral("Обновить"), QRect(12, 44, 93, 25));
    btnProg = NewButton(Panel2, "btnProg", QStringLiteral("Записать"), QRect(144, 44, 93, 25));
    cbxInfo = new QCheckBox(QStringLiteral("Информация"), Panel2);
    cbxInfo->setObjectName(QStringLiteral("cbxInfo"));
    cbxInfo->setGeometry(244, 14, 85, 17);
    cbxInfo->setChecked(false);
    // The box and its caption close together, so that "Информация" fits into
    // the check box's 85 pixels.
    cbxInfo->setStyleSheet(QStringLiteral("QCheckBox { spacing: 3px; }"));
    btnRead = NewButton(Panel2, "btnRead", QStringLiteral("Считать"), QRect(12, 108, 75, 25), false);
    btnPsw = NewButton(Panel2, "btnPsw", QStringLiteral("Пароль"), QRect(172, 80, 75, 25), false);
    btnGo = NewButton(Panel2, "btnGo", QStringLiteral("Пуск"), QRect(92, 108, 75, 25), false);
    btnBreak = NewButton(Panel2, "btnBreak", QStringLiteral("Прервать"), QRect(244, 44, 93, 25));
    // "&&" shows one ampersand and marks no access key.
    btnVerPatch = NewButton(Panel2, "btnVerPatch", QStringLiteral("Ver&&Patch"),
                            QRect(92, 80, 75, 25), false);
    btnOptions =
        NewButton(Panel2, "btnOptions", QStringLiteral("Свойства"), QRect(12, 136, 70, 25), false);

    // Focus order across the window: the summary pane, the list, Panel2's
    // controls by their tab order, the log pane.
    const QList<QWidget *> order = {memPrjInfo, edtFilter, lstProjects, cbxPort,   btnConnect, btnDisconnect,
                                    btnMassEraze, btnReset, Button1,   btnProg,    cbxInfo,
                                    btnRead,    btnPsw,     btnGo,     btnBreak,   btnVerPatch,
                                    btnOptions, memInfo, btnResetCounters};
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);

    // Event bindings.
    connect(btnConnect, &QPushButton::clicked, this, &TfrmMain::btnConnectClick);
    connect(btnDisconnect, &QPushButton::clicked, this, &TfrmMain::btnDisconnectClick);
    connect(Button1, &QPushButton::clicked, this, &TfrmMain::Button1Click);
    connect(btnProg, &QPushButton::clicked, this, &TfrmMain::btnProgClick);
    connect(btnBreak, &QPushButton::clicked, this, &TfrmMain::btnBreakClick);
    connect(btnReset, &QPushButton::clicked, this, &TfrmMain::btnResetClick);
    connect(btnMassEraze, &QPushButton::clicked, this, &TfrmMain::btnMassErazeClick);
    connect(btnVerPatch, &QPushButton::clicked, this, &TfrmMain::btnVerPatchClick);
    connect(btnPsw, &QPushButton::clicked, this, &TfrmMain::btnPswClick);
    connect(btnGo, &QPushButton::clicked, this, &TfrmMain::btnGoClick);
    connect(btnRead, &QPushButton::clicked, this, &TfrmMain::btnReadClick);
    connect(btnOptions, &QPushButton::clicked, this, &TfrmMain::btnOptionsClick);
    // "Информация" acts at once, also on a run in progress.
    connect(cbxInfo, &QCheckBox::toggled, this, [this](bool On) { FCore->SetTraffic(On); });

    // The log pane's context menu: its standard items, then saving and
    // clearing the log.
    mniSaveLog = new QAction(QStringLiteral("Сохранить журнал..."), this);
    mniSaveLog->setObjectName(QStringLiteral("mniSaveLog"));
    mniClearLog = new QAction(QStringLiteral("Очистить журнал"), this);
    mniClearLog->setObjectName(QStringLiteral("mniClearLog"));
    connect(mniSaveLog, &QAction::triggered, this, &TfrmMain::mniSaveLogClick);
    connect(mniClearLog, &QAction::triggered, this, &TfrmMain::mniClearLogClick);
    memInfo->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(memInfo, &QWidget::customContextMenuRequested, this, [this](const QPoint &Pos) {
        QMenu *menu = memInfo->createStandardContextMenu(Pos);
        menu->setObjectName(QStringLiteral("pmnInfo"));
        menu->addSeparator();
        menu->addAction(mniSaveLog);
        menu->addAction(mniClearLog);
        menu->exec(memInfo->viewport()->mapToGlobal(Pos));
        delete menu;
    });

    FitFormFont(*this);
    CreateKeys();
    setWindowIcon(ProgramIcon());

    // The port list changes by a pick from the list, or by typing: a text
    // equal to an item selects that item; any other text leaves no item
    // selected (the text stays as typed). Either way cbxPortChange sees the
    // new index. Changes made by the program with signals blocked raise nothing.
    connect(cbxPort, &QComboBox::currentIndexChanged, this, &TfrmMain::cbxPortChange);
    connect(cbxPort, &QComboBox::editTextChanged, this, [this](const QString &Text) {
        const int i = cbxPort->findText(Text, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (i == cbxPort->currentIndex()) {
            if (i < 0)
                cbxPortTyped(Text);   // another text of no item
            return;
        }
        if (i >= 0) {
            cbxPort->setCurrentIndex(i);
            return;
        }
        QLineEdit *edit = cbxPort->lineEdit();
        const int cursor = edit->cursorPosition();
        cbxPort->setCurrentIndex(-1);  // clears the text
        {
            const QSignalBlocker block(cbxPort);
            edit->setText(Text);
            edit->setCursorPosition(cursor);
        }
        cbxPortTyped(Text);
    });

    // One call per row whose selected state changed: the row that loses the
    // selection first, then the row that gains it.
    connect(lstProjects->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection &Selected, const QItemSelection &Deselected) {
                for (const QModelIndex &i : Deselected.indexes())
                    if (i.column() == 0)
                        if (QTreeWidgetItem *item = lstProjects->topLevelItem(i.row()))
                            lstProjectsSelectItem(item, false);
                for (const QModelIndex &i : Selected.indexes())
                    if (i.column() == 0)
                        if (QTreeWidgetItem *item = lstProjects->topLevelItem(i.row()))
                            lstProjectsSelectItem(item, true);
            });
}

void TfrmMain::FormCreate()
{
    // The core has read settings.ini. Left, Top, Width and Height are the
    // window's outer bounds, applied as stored. Before the window is first
    // shown its frame is not known, so the inner size is set to the outer one
    // now and made smaller by the frame once the frame is known (event()).
    const TMainSettings &s = FCore->Settings();
    move(s.Rect.Left, s.Rect.Top);
    resize(s.Rect.Width, s.Rect.Height);
    FPendingOuterSize = QSize(s.Rect.Width, s.Rect.Height);
    FitToScreen();
    {
        const QSignalBlocker block(cbxPort);
        cbxPort->setCurrentIndex(s.PortIndex);
    }
    cbxPortChange();
}

void TfrmMain::FormDestroy()
{
    const QRect now = frameGeometry();
    const TWindowRect outer =
        FPlace.ToStore({now.left(), now.top(), now.width(), now.height()}, isMinimized());
    if (const auto failed = FCore->StoreSettings(outer, cbxPort->currentIndex()))
        FSeams.ErrorDialog(QString::fromStdString(*failed));
}

void TfrmMain::mniSaveLogClick()
{
    // The dialog opens in the program's folder. A folder whose name is no
    // UTF-8 (copied from a Windows archive) cannot be spelt in Qt's text:
    // there it is named through a descriptor held open on it for as long as
    // the dialog and the write take (/proc/self/fd/N leads into it), and
    // messages show the folder as the window does.
    const QString appDir = QString::fromStdString(FCore->AppDirText());
    QString folder = appDir;
    int dirFd = -1;
#ifdef Q_OS_LINUX
    if (QFile::encodeName(appDir).toStdString() != FCore->AppDir()) {
        dirFd = ::open(FCore->AppDir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0)
            folder = QStringLiteral("/proc/self/fd/%1/").arg(dirFd);
    }
#endif
    const auto closeDir = qScopeGuard([dirFd] {
        if (dirFd >= 0)
            ::close(dirFd);
    });

    const QString path = FSeams.SaveLogDialog(folder + QStringLiteral("log.txt"));
    if (path.isEmpty())
        return;
    QString text = memInfo->toPlainText();
    if (!text.isEmpty())
        text += QLatin1Char('\n');
    const QByteArray bytes = text.toUtf8();
    QSaveFile f(path);
    f.setDirectWriteFallback(true);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        QString shown = path;
        if (folder != appDir && shown.startsWith(folder))
            shown = appDir + shown.mid(folder.size());
        FSeams.ErrorDialog(
            QStringLiteral("Не удаётся записать файл %1").arg(QDir::toNativeSeparators(shown)));
    }
}

void TfrmMain::mniClearLogClick()
{
    memInfo->clear();
}

void TfrmMain::Log(const QString &Line)
{
    memInfo->appendPlainText(Line);
    // Keep the newest line in sight, the caret at its start.
    QTextCursor c = memInfo->textCursor();
    c.movePosition(QTextCursor::End);
    c.movePosition(QTextCursor::StartOfBlock);
    memInfo->setTextCursor(c);
    memInfo->ensureCursorVisible();
}

bool TfrmMain::event(QEvent *e)
{
    const QEvent::Type type = e->type();
    const bool result = QMainWindow::event(e);

    // The bounds before minimizing, kept for storing at exit.
    if ((type == QEvent::Move || type == QEvent::Resize || type == QEvent::WindowStateChange
         || type == QEvent::Show)
        && isVisible()) {
        const QRect outer = frameGeometry();
        FPlace.Seen({outer.left(), outer.top(), outer.width(), outer.height()}, isMinimized());
    }

    // Outer size: once the frame is known (it is at the latest when the
    // window is activated), the inner size is made smaller by it, so that the
    // outer bounds are the stored ones and a start and close stores the same.
    if (type == QEvent::Show || type == QEvent::Move || type == QEvent::Resize
        || type == QEvent::WindowActivate || type == AfterFirstShowEvent()) {
        if (FPendingOuterSize.isValid() && isVisible()) {
            const QSize frame = frameGeometry().size() - size();
            if (!frame.isNull() || type == QEvent::WindowActivate) {
                const QSize pending = FPendingOuterSize;
                FPendingOuterSize = QSize();
                if (!frame.isNull() && !isMaximized() && !isFullScreen())
                    resize(pending - frame);
            }
        }
    }

    // The project list is filled once, when the window is first activated;
    // where the platform does not activate a window on showing it, when the
    // window has been shown and the events of the showing have run.
    if (type == QEvent::Show && !FActivated)
        QCoreApplication::postEvent(this, new QEvent(AfterFirstShowEvent()));
    if ((type == QEvent::WindowActivate || type == AfterFirstShowEvent()) && !FActivated) {
        FActivated = true;
        FormActivate();
    }
    return result || type == AfterFirstShowEvent();
}

void TfrmMain::closeEvent(QCloseEvent *e)
{
    // A run in progress is asked to stop before its next exchange; the window
    // closes by itself once it has.
    if (FCore->CloseRequested())
        e->accept();
    else
        e->ignore();
}
