// Preloaded (LD_PRELOAD) into the installed window by tst_package, which
// must watch the packaged program as it is, unchanged: once the main window
// has been shown and has filled its project list, prints the list's rows, the
// log pane's lines and one of Qt's own texts to standard output, then closes
// the window as the operator would (so settings.ini is written at exit).
//
// A message box that opens meanwhile (at exit too) is printed and closed.
//
// Output lines: "ROW\t<Проект>\t<Файл>", "LOG\t<line>", "QT\t<text>", "DONE",
// "BOX\t<text>".
#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>

#include <cstdio>

namespace {

void Print(const QString &Line)
{
    std::fputs((Line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

QWidget *MainWindow()
{
    for (QWidget *W : QApplication::topLevelWidgets())
        if (W->objectName() == QLatin1String("frmMain") && W->isVisible())
            return W;
    return nullptr;
}

void Report(QWidget *Window)
{
    if (auto *List = Window->findChild<QTreeWidget *>(QStringLiteral("lstProjects")))
        for (int i = 0; i < List->topLevelItemCount(); ++i)
            Print(QStringLiteral("ROW\t%1\t%2").arg(List->topLevelItem(i)->text(0), List->topLevelItem(i)->text(1)));
    if (auto *Log = Window->findChild<QPlainTextEdit *>(QStringLiteral("memInfo")))
        for (const QString &Line : Log->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            Print(QStringLiteral("LOG\t") + Line);
    Print(QStringLiteral("QT\t") + QCoreApplication::translate("QPlatformTheme", "Cancel"));
    Print(QStringLiteral("DONE"));
    Window->close();
}

void Start()
{
    auto *Boxes = new QTimer(qApp);
    QObject::connect(Boxes, &QTimer::timeout, qApp, [] {
        if (auto *Box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            Print(QStringLiteral("BOX\t") + Box->text());
            Box->done(QMessageBox::Ok);
        }
    });
    Boxes->start(50);

    auto *Poll = new QTimer(qApp);
    QObject::connect(Poll, &QTimer::timeout, qApp, [Poll] {
        QWidget *Window = MainWindow();
        if (!Window)
            return;
        Poll->stop();
        // The window fills its list from an event it posts when it is shown;
        // this call is queued behind it.
        QMetaObject::invokeMethod(
            qApp, [Window] { Report(Window); }, Qt::QueuedConnection);
    });
    Poll->start(50);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(Start)
