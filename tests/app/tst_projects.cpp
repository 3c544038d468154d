// The project list: which files of projects/ are listed, selecting a row,
// "Обновить", and filling the list once at the first showing.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QLineEdit>
#include <QTreeWidget>

#include "fixture.h"

namespace {

using P = TfrmMainProbe;

// A complete project file: Name, one Info line, one block of two bytes.
QByteArray ProjectText(const QByteArray &Name, const QByteArray &Info = "info")
{
    return "Name: " + Name + "\r\nVer: 1.0\r\nInfo: " + Info + "\r\n@F000\r\n01 02\r\nq\r\n";
}

// The rows as "caption|file".
QStringList Rows(const TfrmMain &w)
{
    QStringList rows;
    for (int i = 0; i < w.lstProjects->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *it = w.lstProjects->topLevelItem(i);
        rows << it->text(0) + "|" + it->text(1);
    }
    return rows;
}

QTreeWidgetItem *RowOfFile(const TfrmMain &w, const QString &File)
{
    for (int i = 0; i < w.lstProjects->topLevelItemCount(); ++i)
        if (w.lstProjects->topLevelItem(i)->text(1) == File)
            return w.lstProjects->topLevelItem(i);
    return nullptr;
}

// Selects a row as the operator does: a click on it.
void ClickRow(TfrmMain &w, QTreeWidgetItem *Item)
{
    QVERIFY(Item);
    const QRect r = w.lstProjects->visualItemRect(Item);
    QTest::mouseClick(w.lstProjects->viewport(), Qt::LeftButton, {}, r.center());
}

enum TEntry {
    Complete, Incomplete, Folder, Fifo, LinkToComplete, LinkToFifo, Dangling,
    AtSizeLimit, OverSizeLimit,  // complete, then NUL bytes up to 16 MB or one byte more
};

}  // namespace

Q_DECLARE_METATYPE(TEntry)

class TstProjects : public QObject
{
    Q_OBJECT

private slots:
    void whichFilesAreListed_data();
    void whichFilesAreListed();
    void rowsSortedByFileName();
    void selectingLoadsAndShows();
    void summaryOfHugeTextsIsCut();
    void clickOnSelectedRowReadsNothing();
    void changedOrGoneFileAfterListing();
    void refreshKeepsSummaryClearsProject();
    void refreshOfEmptiedFolderKeepsProject_data();
    void refreshOfEmptiedFolderKeepsProject();
    void filledOnceAtFirstShowing();
    void clickBelowRowsDropsProject();
    void filterField_data();
    void filterField();
    void filterHidesSelectedRow();
    void longNameInTip();
};

void TstProjects::whichFilesAreListed_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<TEntry>("entry");
    QTest::addColumn<QByteArray>("name");      // project Name, Windows-1251 bytes
    QTest::addColumn<QStringList>("rows");

    QTest::newRow(".txt") << QByteArray("a.txt") << Complete << QByteArray("Alpha")
                          << QStringList{"Alpha|a.txt"};
    QTest::newRow(".mlv") << QByteArray("b.mlv") << Complete << QByteArray("Beta")
                          << QStringList{"Beta|b.mlv"};
    QTest::newRow("upper-case .TXT") << QByteArray("c.TXT") << Complete << QByteArray("C")
                                     << QStringList{};
    QTest::newRow("mixed-case .Mlv") << QByteArray("c.Mlv") << Complete << QByteArray("C")
                                     << QStringList{};
    QTest::newRow(".txt.bak") << QByteArray("d.txt.bak") << Complete << QByteArray("D")
                              << QStringList{};
    QTest::newRow("no extension") << QByteArray("txt") << Complete << QByteArray("D")
                                  << QStringList{};
    QTest::newRow("backslash after the dot") << QByteArray("e.txt\\x") << Complete
                                             << QByteArray("E") << QStringList{};
    QTest::newRow("hidden") << QByteArray(".f.txt") << Complete << QByteArray("F")
                            << QStringList{};
    QTest::newRow("folder named .txt, not searched") << QByteArray("g.txt") << Folder
                                                     << QByteArray("G") << QStringList{};
    QTest::newRow("FIFO named .txt, not opened") << QByteArray("h.txt") << Fifo << QByteArray()
                                                 << QStringList{};
    QTest::newRow("incomplete (no q line)") << QByteArray("i.txt") << Incomplete
                                            << QByteArray("I") << QStringList{};
    QTest::newRow("empty Name") << QByteArray("j.txt") << Complete << QByteArray("")
                                << QStringList{"|j.txt"};
    QTest::newRow("Cyrillic Name in Windows-1251")
        << QByteArray("k.mlv") << Complete << QByteArray("\xCF\xF0\xEE\xE1\xE0")
        << QStringList{"Проба|k.mlv"};
    QTest::newRow("Cyrillic file name") << QByteArray("проект.txt") << Complete << QByteArray("L")
                                        << QStringList{"L|проект.txt"};
    QTest::newRow("Windows-1251 file name")
        << QByteArray("\xCF\xF0\xEE\xE5\xEA\xF2.txt") << Complete << QByteArray("W")
        << QStringList{"W|Проект.txt"};
    QTest::newRow("16 MB file") << QByteArray("p.txt") << AtSizeLimit << QByteArray("P")
                                << QStringList{"P|p.txt"};
    QTest::newRow("file over 16 MB") << QByteArray("q.txt") << OverSizeLimit << QByteArray("Q")
                                     << QStringList{};
    QTest::newRow("link to a complete file") << QByteArray("m.txt") << LinkToComplete
                                             << QByteArray("M") << QStringList{"M|m.txt"};
    QTest::newRow("link to a FIFO") << QByteArray("n.txt") << LinkToFifo << QByteArray()
                                    << QStringList{};
    QTest::newRow("dangling link") << QByteArray("o.txt") << Dangling << QByteArray()
                                   << QStringList{};
}

void TstProjects::whichFilesAreListed()
{
    QFETCH(QByteArray, file);
    QFETCH(TEntry, entry);
    QFETCH(QByteArray, name);
    QFETCH(QStringList, rows);
    WindowFixture fx;
    QVERIFY(QDir(fx.Dir.path()).mkpath("projects"));
    const QByteArray path = fx.ProjectPath(file);
    // QTemporaryDir cannot spell a name that is no UTF-8 to remove it.
    const auto cleanup = qScopeGuard([&] { unlink(path.constData()); });
    switch (entry) {
    case Complete:
        fx.WriteProject(file, ProjectText(name));
        break;
    case AtSizeLimit:
    case OverSizeLimit:   // sparse: the NULs take no room on the disk
        fx.WriteProject(file, ProjectText(name));
        QCOMPARE(truncate(path.constData(), off_t(16) * 1024 * 1024 + (entry == OverSizeLimit)), 0);
        break;
    case Incomplete:
        fx.WriteProject(file, "Name: " + name + "\r\n@F000\r\n01\r\n");
        break;
    case Folder:
        QVERIFY(mkdir(path.constData(), 0755) == 0);
        fx.WriteProject(file + "/inner.txt", ProjectText(name));
        break;
    case Fifo:
        QVERIFY(mkfifo(path.constData(), 0644) == 0);
        break;
    case LinkToComplete:
    {
        QFile f(fx.Dir.filePath("outside.bin"));  // a name the list would not take
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(ProjectText(name));
        f.close();
        QVERIFY(f.link(QFile::decodeName(path)));
        break;
    }
    case LinkToFifo:
        QVERIFY(mkfifo(QFile::encodeName(fx.Dir.filePath("fifo")).constData(), 0644) == 0);
        QVERIFY(symlink(QFile::encodeName(fx.Dir.filePath("fifo")).constData(), path.constData()) == 0);
        break;
    case Dangling:
        QVERIFY(symlink("no-such-file.txt", path.constData()) == 0);
        break;
    }

    TfrmMain &w = fx.W();
    w.Button1Click();
    QCOMPARE(Rows(w), rows);
    QVERIFY(!P::Project(w).Complete);
    QVERIFY(fx.ErrorDialogs.isEmpty());
    QVERIFY(fx.MessageBoxes.isEmpty());
}

// Rows stand in the order of the file names as shown, regardless of case
// (Windows-1251 names decoded first); two files with the same Name give two
// rows told apart by the file column.
void TstProjects::rowsSortedByFileName()
{
    WindowFixture fx;
    // Written in an order of their own: the folder yields them in yet another.
    const QList<QByteArray> files = {"z.txt", "Same.txt", "\xC1\xE5\xF2\xE0.txt", "a.mlv",
                                     "\xE0\xEB\xFC\xF4\xE0.txt", "M.txt", "same.txt", "b.txt",
                                     "y.mlv", "вега.txt", "10.txt", "2.txt"};
    const auto cleanup = qScopeGuard([&] {
        for (const QByteArray &f : files)
            unlink(fx.ProjectPath(f).constData());
    });
    for (const QByteArray &f : files)
        fx.WriteProject(f, ProjectText("Same"));

    TfrmMain &w = fx.W();
    w.Button1Click();
    QStringList expected;
    for (const char *f : {"10.txt", "2.txt", "a.mlv", "b.txt", "M.txt", "Same.txt", "same.txt",
                          "y.mlv", "z.txt", "альфа.txt", "Бета.txt", "вега.txt"})
        expected << QStringLiteral("Same|") + QString::fromUtf8(f);
    QCOMPARE(Rows(w), expected);
}

void TstProjects::selectingLoadsAndShows()
{
    WindowFixture fx;
    fx.WriteProject("blink.txt", "Name: Blink\r\nVer: 1.2\r\nInfo: Board A\r\nInfo: rev 3\r\n@F000\r\n"
                          "31 40 00 0A\r\nB2 40 80 5A 20 01\r\n@FFFE\r\n00 F0\r\nq\r\n");
    fx.WriteProject("other.mlv", "Name: \xC4\xF0\xF3\xE3\xEE\xE9\nVer: 2\n@1100\n01\nq\n");
    fx.WriteProject("\xC0\xC1.txt", ProjectText("Raw"));  // a file name that is no UTF-8
    // QTemporaryDir cannot spell that name to remove it.
    const auto cleanup = qScopeGuard([&] { unlink(fx.ProjectPath("\xC0\xC1.txt").constData()); });

    TfrmMain &w = fx.W();
    ShowAndWait(w);
    QTRY_COMPARE(w.lstProjects->topLevelItemCount(), 3);
    QVERIFY(w.memPrjInfo->toPlainText().isEmpty());

    ClickRow(w, RowOfFile(w, "blink.txt"));
    QVERIFY(P::Project(w).Complete);
    QCOMPARE(QString::fromStdString(P::Project(w).Name), QString("Blink"));
    QCOMPARE(w.memPrjInfo->toPlainText(), QString("Название: Blink\n"
                                                  "Версия: 1.2\n"
                                                  "Информация: \n"
                                                  "Board A\n"
                                                  "rev 3\n"
                                                  "\n"
                                                  "Адрес: $F000 Размер: $000A\n"
                                                  "Адрес: $FFFE Размер: $0002"));

    // Another row replaces both.
    ClickRow(w, RowOfFile(w, "other.mlv"));
    QVERIFY(P::Project(w).Complete);
    QCOMPARE(P::Project(w).BlockCount(), 1);
    QCOMPARE(w.memPrjInfo->toPlainText(), QString("Название: Другой\n"
                                                  "Версия: 2\n"
                                                  "Информация: \n"
                                                  "\n"
                                                  "Адрес: $1100 Размер: $0001"));
    QCOMPARE(w.lstProjects->selectedItems().size(), 1);

    // The row of the file whose name is no UTF-8 finds its file again.
    QTreeWidgetItem *raw = nullptr;
    for (int i = 0; i < w.lstProjects->topLevelItemCount(); ++i)
        if (w.lstProjects->topLevelItem(i)->text(0) == "Raw")
            raw = w.lstProjects->topLevelItem(i);
    QVERIFY(raw);
    QCOMPARE(raw->text(1), QString("АБ.txt"));
    ClickRow(w, raw);
    QVERIFY(P::Project(w).Complete);
    QCOMPARE(QString::fromStdString(P::Project(w).Name), QString("Raw"));
    QVERIFY(fx.ErrorDialogs.isEmpty());
    QVERIFY(fx.MessageBoxes.isEmpty());
}

// A project with a 1 MB Name and 200000 Info lines shows the first 64 KB of
// each text, each followed by "…", in the summary and in its row.
void TstProjects::summaryOfHugeTextsIsCut()
{
    WindowFixture fx;
    const QByteArray name(1 << 20, 'N');
    QByteArray text = "Name: " + name + "\r\nVer: 1\r\n";
    for (int i = 0; i < 200000; ++i)
        text += "Info: abcdef\r\n";
    text += "@F000\r\n01\r\nq\r\n";
    fx.WriteProject("huge.txt", text);
    TfrmMain &w = fx.W();
    w.Button1Click();
    QCOMPARE(w.lstProjects->topLevelItemCount(), 1);
    w.lstProjects->setCurrentItem(w.lstProjects->topLevelItem(0));
    QVERIFY(P::Project(w).Complete);
    QCOMPARE(P::Project(w).Name.size(), size_t(name.size()));   // the model keeps it whole

    const int limit = int(TMolvarProject::SummaryTextLimit);
    // The row's caption is cut the same way.
    QCOMPARE(w.lstProjects->topLevelItem(0)->text(0), QString(limit, 'N') + QStringLiteral("…"));
    const QStringList lines = w.memPrjInfo->toPlainText().split('\n');
    QCOMPARE(lines.first(), QStringLiteral("Название: ") + QString(limit, 'N') + QStringLiteral("…"));
    QCOMPARE(lines[1], QStringLiteral("Версия: 1"));
    QCOMPARE(lines[2], QStringLiteral("Информация: "));
    // Every Info line takes 8 bytes with its CR LF: the limit holds 8192 of them.
    QCOMPARE(lines.count(QStringLiteral("abcdef")), limit / 8 - 1);
    QCOMPARE(lines[2 + limit / 8], QStringLiteral("abcdef…"));
    QCOMPARE(lines.mid(lines.size() - 2), (QStringList{QString(), QStringLiteral("Адрес: $F000 Размер: $0001")}));
}

// The list reports only changes of the selection: clicking the selected row
// again does not read its file; going to another row and back does.
void TstProjects::clickOnSelectedRowReadsNothing()
{
    WindowFixture fx;
    fx.WriteProject("a.txt", ProjectText("A", "first"));
    fx.WriteProject("b.txt", ProjectText("B"));
    TfrmMain &w = fx.W();
    ShowAndWait(w);
    QTRY_COMPARE(w.lstProjects->topLevelItemCount(), 2);

    ClickRow(w, RowOfFile(w, "a.txt"));
    QVERIFY(w.memPrjInfo->toPlainText().contains("\nfirst\n"));
    fx.WriteProject("a.txt", ProjectText("A", "second"));
    QTest::qWait(QApplication::doubleClickInterval() + 50);  // two clicks, not a double click
    ClickRow(w, RowOfFile(w, "a.txt"));
    QVERIFY(w.memPrjInfo->toPlainText().contains("\nfirst\n"));

    ClickRow(w, RowOfFile(w, "b.txt"));
    ClickRow(w, RowOfFile(w, "a.txt"));
    QVERIFY(w.memPrjInfo->toPlainText().contains("\nsecond\n"));
}

// A row outlives its file's changes until the next rebuild; selecting it shows
// what could be read now.
void TstProjects::changedOrGoneFileAfterListing()
{
    WindowFixture fx;
    fx.WriteProject("a.txt", ProjectText("A"));
    fx.WriteProject("b.txt", ProjectText("B"));
    TfrmMain &w = fx.W();
    w.Button1Click();
    QCOMPARE(w.lstProjects->topLevelItemCount(), 2);

    fx.WriteProject("a.txt", "Name: Cut\r\nVer: 9\r\n");  // no q line any more
    w.lstProjects->setCurrentItem(RowOfFile(w, "a.txt"));
    QVERIFY(!P::Project(w).Complete);
    QCOMPARE(QString::fromStdString(P::Project(w).Name), QString("Cut"));
    QCOMPARE(w.memPrjInfo->toPlainText(), QString("Название: Cut\nВерсия: 9\nИнформация: \n"));
    QCOMPARE(w.lstProjects->topLevelItemCount(), 2);

    QVERIFY(QFile::remove(fx.FilePath("projects/b.txt")));
    w.lstProjects->setCurrentItem(RowOfFile(w, "b.txt"));
    QVERIFY(!P::Project(w).Complete);
    QVERIFY(P::Project(w).FileName.empty());
    QCOMPARE(w.memPrjInfo->toPlainText(), QString("Название: \nВерсия: \nИнформация: \n"));
    QCOMPARE(w.lstProjects->topLevelItemCount(), 2);
}

// "Обновить" after a selection: rows rebuilt, none selected, the summary stays,
// no complete project until a row is selected again.
void TstProjects::refreshKeepsSummaryClearsProject()
{
    WindowFixture fx;
    fx.WriteProject("a.txt", ProjectText("A"));
    fx.WriteProject("b.txt", ProjectText("B"));
    TfrmMain &w = fx.W();
    ShowAndWait(w);
    QTRY_COMPARE(w.lstProjects->topLevelItemCount(), 2);
    ClickRow(w, RowOfFile(w, "b.txt"));
    QVERIFY(P::Project(w).Complete);
    const QString summary = w.memPrjInfo->toPlainText();
    QVERIFY(summary.startsWith("Название: B\n"));

    fx.WriteProject("c.mlv", ProjectText("C"));
    // Read last, incomplete: the rebuild reads it aside, not into the
    // current project.
    fx.WriteProject("d.txt", "Name: Cut\r\n@F000\r\n01\r\n");
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    QCOMPARE(w.lstProjects->topLevelItemCount(), 3);
    QVERIFY(w.lstProjects->selectedItems().isEmpty());
    QCOMPARE(w.memPrjInfo->toPlainText(), summary);
    QVERIFY(!P::Project(w).Complete);
    QVERIFY(P::Project(w).Name.empty());
    QCOMPARE(P::Project(w).BlockCount(), 0);
    w.btnProg->click();
    w.WaitIdle();
    QCOMPARE(fx.LogLines(), QStringList{"Нет активного проекта."});

    ClickRow(w, RowOfFile(w, "c.mlv"));
    QVERIFY(P::Project(w).Complete);
    QVERIFY(w.memPrjInfo->toPlainText().startsWith("Название: C\n"));
}

void TstProjects::refreshOfEmptiedFolderKeepsProject_data()
{
    QTest::addColumn<bool>("removeFolder");
    QTest::newRow("folder emptied") << false;
    QTest::newRow("folder removed") << true;
}

void TstProjects::refreshOfEmptiedFolderKeepsProject()
{
    QFETCH(bool, removeFolder);
    WindowFixture fx;
    fx.WriteProject("a.txt", ProjectText("A"));
    TfrmMain &w = fx.W();
    w.Button1Click();
    w.lstProjects->setCurrentItem(w.lstProjects->topLevelItem(0));
    QVERIFY(P::Project(w).Complete);

    QVERIFY(QFile::remove(fx.FilePath("projects/a.txt")));
    if (removeFolder)
        QVERIFY(QDir(fx.Dir.path()).rmdir("projects"));
    w.Button1Click();
    QCOMPARE(w.lstProjects->topLevelItemCount(), 0);
    QVERIFY(P::Project(w).Complete);
    QCOMPARE(QString::fromStdString(P::Project(w).Name), QString("A"));
    QCOMPARE(P::Project(w).BlockCount(), 1);
}

// The list is empty until the window is first shown, filled then, and not
// rebuilt by later activations.
void TstProjects::filledOnceAtFirstShowing()
{
    WindowFixture fx;
    fx.WriteProject("a.txt", ProjectText("A"));
    TfrmMain &w = fx.W();
    QCoreApplication::processEvents();
    QCOMPARE(w.lstProjects->topLevelItemCount(), 0);

    ShowAndWait(w);
    QTRY_COMPARE(Rows(w), QStringList{"A|a.txt"});
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    ClickRow(w, RowOfFile(w, "a.txt"));
    QVERIFY(P::Project(w).Complete);

    // A new file, then the window hidden, shown and activated again.
    fx.WriteProject("b.txt", ProjectText("B"));
    w.hide();
    ShowAndWait(w);
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(&w, &activate);
    QCoreApplication::processEvents();
    QCOMPARE(Rows(w), QStringList{"A|a.txt"});
    QCOMPARE(w.lstProjects->selectedItems().size(), 1);
    QVERIFY(P::Project(w).Complete);
}

// A click on the empty area under the rows takes the highlight off: the
// summary goes and "Записать" programs nothing, since no project is shown.
void TstProjects::clickBelowRowsDropsProject()
{
    WindowFixture fx;
    fx.WriteProject("a.txt", ProjectText("A"));
    TfrmMain &w = fx.W();
    ShowAndWait(w);
    QTRY_COMPARE(w.lstProjects->topLevelItemCount(), 1);
    ClickRow(w, RowOfFile(w, "a.txt"));
    QVERIFY(P::Project(w).Complete);
    QVERIFY(w.memPrjInfo->toPlainText().startsWith("Название: A\n"));

    const QRect row = w.lstProjects->visualItemRect(w.lstProjects->topLevelItem(0));
    const QPoint below(row.center().x(), row.bottom() + 3 * row.height());
    QVERIFY(w.lstProjects->viewport()->rect().contains(below));
    QTest::qWait(QApplication::doubleClickInterval() + 50);  // a click of its own, not a double click
    QTest::mouseClick(w.lstProjects->viewport(), Qt::LeftButton, {}, below);
    QVERIFY(w.lstProjects->selectedItems().isEmpty());
    QVERIFY(w.memPrjInfo->toPlainText().isEmpty());
    QVERIFY(!P::Project(w).Complete);

    w.btnProg->click();
    w.WaitIdle();
    QCOMPARE(fx.LogLines(), QStringList{"Нет активного проекта."});
    QVERIFY(fx.Port.Calls.empty());

    // The row selected again is the project again.
    ClickRow(w, RowOfFile(w, "a.txt"));
    QVERIFY(P::Project(w).Complete);
    QVERIFY(w.memPrjInfo->toPlainText().startsWith("Название: A\n"));
}

// The filter field above the list: the rows whose name or file holds the
// text, case folded; the list itself keeps every row of the folder.
void TstProjects::filterField_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("empty: all") << "" << QStringList{"Плата 1|a.txt", "Плата 2|b.txt", "Pult|pult.mlv"};
    QTest::newRow("name, other case") << "ПЛАТА" << QStringList{"Плата 1|a.txt", "Плата 2|b.txt"};
    QTest::newRow("file name") << "MLV" << QStringList{"Pult|pult.mlv"};
    QTest::newRow("one") << "2" << QStringList{"Плата 2|b.txt"};
    QTest::newRow("none") << "zz" << QStringList{};
}

void TstProjects::filterField()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, shown);
    WindowFixture fx;
    fx.WriteFile("projects/a.txt", "Name: \xCF\xEB\xE0\xF2\xE0 1\r\nq\r\n");   // "Плата 1", Windows-1251
    fx.WriteFile("projects/b.txt", "Name: \xCF\xEB\xE0\xF2\xE0 2\r\nq\r\n");
    fx.WriteFile("projects/pult.mlv", "Name: Pult\r\nq\r\n");
    TfrmMain &w = fx.W();
    ShowAndWait(w);
    w.edtFilter->setText(filter);
    QStringList seen;
    for (int i = 0; i < w.lstProjects->topLevelItemCount(); ++i)
        if (!w.lstProjects->topLevelItem(i)->isHidden())
            seen << Rows(w).at(i);
    QCOMPARE(seen, shown);
    QCOMPARE(w.lstProjects->topLevelItemCount(), 3);
    // A refresh keeps the filter.
    w.Button1->click();
    QCOMPARE(w.edtFilter->text(), filter);
    int visible = 0;
    for (int i = 0; i < w.lstProjects->topLevelItemCount(); ++i)
        visible += !w.lstProjects->topLevelItem(i)->isHidden();
    QCOMPARE(visible, int(shown.size()));
}

// What "Записать" programs is what the window shows: the selected row that
// the filter hides takes the project with it; a row still shown keeps it.
void TstProjects::filterHidesSelectedRow()
{
    WindowFixture fx;
    fx.WriteFile("projects/a.txt", "Name: Alpha\r\n@F000\r\n01\r\nq\r\n");
    fx.WriteFile("projects/b.txt", "Name: Beta\r\n@F000\r\n02\r\nq\r\n");
    TfrmMain &w = fx.W();
    ShowAndWait(w);
    ClickRow(w, RowOfFile(w, "a.txt"));
    QVERIFY(P::Project(w).Complete);
    w.edtFilter->setText("alp");
    QVERIFY(RowOfFile(w, "a.txt")->isSelected());
    QVERIFY(P::Project(w).Complete);
    w.edtFilter->setText("beta");
    QVERIFY(w.lstProjects->selectedItems().isEmpty());
    QVERIFY(!P::Project(w).Complete);
    QVERIFY(w.memPrjInfo->toPlainText().isEmpty());
    w.btnProg->click();
    w.WaitIdle();
    QCOMPARE(fx.LogLines(), QStringList{"Нет активного проекта."});
}

// A name longer than its column shows whole in the row's tip.
void TstProjects::longNameInTip()
{
    WindowFixture fx;
    const QByteArray name = "Long name " + QByteArray(60, 'x');
    fx.WriteFile("projects/long.txt", "Name: " + name + "\r\nq\r\n");
    TfrmMain &w = fx.W();
    ShowAndWait(w);
    QTreeWidgetItem *row = RowOfFile(w, "long.txt");
    QVERIFY(row);
    QVERIFY(w.lstProjects->fontMetrics().horizontalAdvance(row->text(0)) > w.lstProjects->columnWidth(0));
    QCOMPARE(row->toolTip(0), QString::fromLatin1(name));
    QCOMPARE(row->toolTip(1), QString("long.txt"));
}

QTEST_MAIN(TstProjects)
#include "tst_projects.moc"
