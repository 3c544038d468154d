#pragma once
// Reads and sets the main window's private fields for the tests.
#include "Molvar_BSL.h"

struct TfrmMainProbe {
    static QString &AppDir(TfrmMain &f) { return f.FAppDir; }
    static int32_t &Port(TfrmMain &f) { return f.FPort; }
    static TMolvarProject &Project(TfrmMain &f) { return *f.FProject; }
};
