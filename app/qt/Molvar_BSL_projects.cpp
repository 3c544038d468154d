// Main window: the list of projects in the folder projects/ and the summary of
// the selected one. Which files are listed, their order and texts, and the
// current project are the core's (core/projectlist.h, core/maincore.h).
#include "Molvar_BSL.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScopedValueRollback>
#include <QTreeWidget>

namespace {

// Item data of the "Файл" column that holds the file name's own bytes, so
// that a name that is no valid UTF-8 is still found again.
const int FileNameRole = Qt::UserRole;

}  // namespace

void TfrmMain::RefreshProjects()
{
    const auto rows = FCore->RefreshProjects();
    if (!rows)
        return;  // a run uses the project; the list is disabled meanwhile anyway
    const QScopedValueRollback<bool> refreshing(FRefreshing, true);
    lstProjects->clear();  // memPrjInfo keeps what it shows
    for (const TProjectRow &row : *rows) {
        auto *item = new QTreeWidgetItem(lstProjects);
        item->setText(0, QString::fromStdString(row.Caption));
        item->setText(1, QString::fromStdString(row.Shown));
        item->setData(1, FileNameRole, QByteArray::fromStdString(row.File));
        // A name longer than its column shows whole in the tip.
        item->setToolTip(0, item->text(0));
        item->setToolTip(1, item->text(1));
    }
    ApplyFilter();
}

void TfrmMain::ApplyFilter()
{
    const std::string filter = edtFilter->text().toStdString();
    for (int i = 0; i < lstProjects->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = lstProjects->topLevelItem(i);
        const TProjectRow row{item->text(0).toStdString(), item->text(1).toStdString(), {}};
        const bool shown = RowMatches(row, filter);
        // What "Записать" programs is what the window shows: a selected row
        // that the filter hides takes the project with it.
        if (!shown && item->isSelected())
            item->setSelected(false);
        item->setHidden(!shown);
    }
}

void TfrmMain::FormActivate()
{
    RefreshProjects();
}

void TfrmMain::Button1Click()
{
    RefreshProjects();
}

void TfrmMain::lstProjectsSelectItem(QTreeWidgetItem *Item, bool Selected)
{
    if (!Item || FRefreshing || Running())
        return;
    if (!Selected) {
        // The operator took the highlight off the last row (a click on the
        // empty area under the rows): what "Записать" programs is what the
        // window shows, so no project is current and the summary goes.
        if (lstProjects->selectedItems().isEmpty()) {
            FCore->DropProject();
            memPrjInfo->clear();
        }
        return;
    }
    const std::string file = Item->data(1, FileNameRole).toByteArray().toStdString();
    if (const auto summary = FCore->SelectProject(file))
        memPrjInfo->setPlainText(QString::fromStdString(*summary));
}
