// Main window: the list of projects in the folder projects/ and the summary of
// the selected one.
#include "Molvar_BSL.h"

#include <algorithm>

#include <QFile>
#include <QPlainTextEdit>
#include <QTreeWidget>

#include "platformfile.h"

namespace {

// Item data of the "Файл" column that holds the file name's own bytes, so
// that a name that is no valid UTF-8 is still found again.
const int FileNameRole = Qt::UserRole;

// A file name as the "Файл" column shows it.
QString ShownName(const std::string &FileName)
{
    return QString::fromStdString(platformfile::NameToUtf8(FileName));
}

// The file name's extension: from its last "." to its end, dot included, when
// no "\" or ":" follows that dot; empty otherwise.
std::string Extension(const std::string &FileName)
{
    const size_t pos = FileName.find_last_of(".\\:");
    if (pos == std::string::npos || FileName[pos] != '.')
        return {};
    return FileName.substr(pos);
}

}  // namespace

void TfrmMain::RefreshProjects()
{
    if (FRunning || !FProject)
        return;  // a run uses FProject; the list is disabled meanwhile anyway
    lstProjects->clear();  // memPrjInfo keeps what it shows

    // Subfolders are not searched. The folder's own order looks random on
    // Linux file systems; the rows stand in the order of the file names as
    // shown, regardless of case, as a Windows folder lists them (names that
    // differ only in case in the order of their bytes).
    // Only ordinary files are listed (platformfile::OrdinaryFiles): regular
    // files not hidden, links to them included. Folders, FIFOs, sockets and
    // devices are never opened: reading a FIFO would wait for a writer forever.
    std::vector<std::pair<QString, std::string>> files;
    for (std::string &name : platformfile::OrdinaryFiles(FProjectsDirBytes)) {
        QString shown = ShownName(name);
        files.emplace_back(std::move(shown), std::move(name));
    }
    std::sort(files.begin(), files.end(), [](const auto &a, const auto &b) {
        const int c = a.first.compare(b.first, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a.second < b.second;
    });
    for (const auto &file : files)
        AddProjectFile(file.second);
}

void TfrmMain::AddProjectFile(const std::string &FileName)
{
    if (FRunning || !FProject)
        return;
    FProject->Clear();
    // Only these two extensions, byte for byte: ".TXT" is no project file.
    const std::string ext = Extension(FileName);
    if (ext == ".txt" || ext == ".mlv")
        FProject->LoadFromFile(FProjectsDirBytes + FileName);
    if (!FProject->Complete)
        return;  // what the load left stays in FProject
    auto *item = new QTreeWidgetItem(lstProjects);
    // Cut like the summary: a huge Name would hold up every repaint of the list.
    item->setText(0, QString::fromStdString(SummaryText(FProject->Name)));
    // A name that is no UTF-8 (copied from a Windows archive) shows decoded
    // as Windows-1251; the row keeps the bytes to open the file by.
    item->setText(1, ShownName(FileName));
    item->setData(1, FileNameRole, QByteArray::fromStdString(FileName));
    FProject->Clear();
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
    if (!Selected || !Item || FRunning || !FProject)
        return;
    QByteArray fileName = Item->data(1, FileNameRole).toByteArray();
    if (fileName.isEmpty())
        fileName = QFile::encodeName(Item->text(1));
    // Read again now: changes made on disk since the listing count.
    FProject->LoadFromFile(FProjectsDirBytes + fileName.toStdString());
    ShowPrjInfo();
}

// The summary is cut to a bounded size by ShowInfo, so that any project shows
// at once, however long its texts.
void TfrmMain::ShowPrjInfo()
{
    std::vector<std::string> Raw;
    FProject->ShowInfo(Raw);
    QStringList lines;
    for (const std::string &L : Raw)
        lines << QString::fromStdString(L);
    // The information text carries CR LF pairs: each starts a line of the pane.
    QString text = lines.join(QLatin1Char('\n'));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    memPrjInfo->setPlainText(text);
}
