// Main window: the list of projects in the folder projects/ and the summary of
// the selected one.
#include "Molvar_BSL.h"

#include <dirent.h>
#include <sys/stat.h>

#include <QFile>
#include <QPlainTextEdit>
#include <QTreeWidget>

namespace {

// Item data of the "Файл" column that holds the file name's own bytes, so
// that a name that is no valid UTF-8 is still found again.
const int FileNameRole = Qt::UserRole;

// The folder of the project files, as the file system spells it, with a
// trailing separator.
std::string ProjectsDir(const QString &AppDir)
{
    return QFile::encodeName(AppDir + QStringLiteral("projects/")).toStdString();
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

// An ordinary file of the folder: a regular file whose name does not begin
// with "." (hidden). A symbolic link counts when it leads to a regular file.
// Folders, FIFOs, sockets and devices are never opened: reading a FIFO would
// wait for a writer forever.
bool IsOrdinaryFile(const std::string &Dir, const char *Name)
{
    if (Name[0] == '.')
        return false;
    const std::string path = Dir + Name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return false;
    if (S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0)
        return false;
    return S_ISREG(st.st_mode);
}

}  // namespace

void TfrmMain::RefreshProjects()
{
    if (FRunning || !FProject)
        return;  // a run uses FProject; the list is disabled meanwhile anyway
    lstProjects->clear();  // memPrjInfo keeps what it shows

    // Entries in the folder's own order, not sorted; subfolders not searched.
    const std::string dir = ProjectsDir(FAppDir);
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    while (const dirent *entry = readdir(d)) {
        if (IsOrdinaryFile(dir, entry->d_name))
            AddProjectFile(entry->d_name);
    }
    closedir(d);
}

void TfrmMain::AddProjectFile(const std::string &FileName)
{
    if (FRunning || !FProject)
        return;
    FProject->Clear();
    // Only these two extensions, byte for byte: ".TXT" is no project file.
    const std::string ext = Extension(FileName);
    if (ext == ".txt" || ext == ".mlv")
        FProject->LoadFromFile(ProjectsDir(FAppDir) + FileName);
    if (!FProject->Complete)
        return;  // what the load left stays in FProject
    auto *item = new QTreeWidgetItem(lstProjects);
    item->setText(0, QString::fromStdString(Cp1251ToUtf8(FProject->Name)));
    item->setText(1, QFile::decodeName(QByteArray::fromStdString(FileName)));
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
    FProject->LoadFromFile(ProjectsDir(FAppDir) + fileName.toStdString());
    ShowPrjInfo();
}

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
