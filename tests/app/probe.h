#pragma once
// Reads the main window's state for the tests: the program's folder as the
// window shows it, the port number and the current project, all the core's.
#include "Molvar_BSL.h"

struct TfrmMainProbe {
    static QString AppDir(TfrmMain &f) { return QString::fromStdString(f.Core().AppDirText()); }
    static int32_t Port(TfrmMain &f) { return f.Core().Port(); }
    static TMolvarProject &Project(TfrmMain &f) { return f.Core().Project(); }
};
