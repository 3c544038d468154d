#pragma once
// The project list of the main window without the drawing: which files of
// the folder projects/ beside the program are listed, in which order, with
// which texts, and the summary of a project. Standard C++ without Qt.

#include <string>
#include <vector>

#include "molvarprj.h"

// The folder of the project files within the program's folder, with a
// trailing separator.
inline constexpr const char *ProjectsFolder = "projects/";

// One row of the list.
struct TProjectRow {
    std::string Caption;  // the project's Name, UTF-8, cut like the summary
    std::string Shown;    // the file's name as the "Файл" column shows it, UTF-8
    std::string File;     // the file's name as the file calls take it (platformfile.h)
};

// The rows of the folder Folder (ending with a separator): every ordinary
// file (platformfile::OrdinaryFiles: no folders, FIFOs, devices, hidden
// files) named ".txt" or ".mlv", byte for byte, that is a complete project,
// read into a project of its own. Sorted by the shown name regardless of
// case, as a Windows folder lists them; names that differ only in case in
// the order of their bytes. AnyFile tells whether the folder yielded any
// ordinary file at all (listed or not).
std::vector<TProjectRow> ScanProjects(const std::string &Folder, bool &AnyFile);

// The file name's extension: from its last "." to its end, dot included, when
// no "\" or ":" follows that dot; empty otherwise.
std::string FileExtension(const std::string &FileName);

// Orders two UTF-8 texts as the list does: by their characters with case
// folded (Latin, Greek, Cyrillic and their accented letters), then by bytes.
bool ShownNameLess(const std::string &A, const std::string &B);

// Whether the list's filter field lets Row show: Filter (UTF-8) stands within
// the project's name or the file's shown name, case folded as ShownNameLess
// folds it. An empty filter lets every row show.
bool RowMatches(const TProjectRow &Row, const std::string &Filter);

// The summary pane's text of Project (ShowInfo's lines, UTF-8), one "\n"
// between lines; the CR LF pairs of the information text each start a line.
std::string SummaryOf(const TMolvarProject &Project);
