// Program entry: the arguments (--help and --version print and end), the
// application object, the main window, the bench view, the hidden project
// properties form, the message loop. Of the environment only what places the user's folders
// (appdirs.h) and whether a display can be reached.
#include <cstdio>
#include <cstdlib>

#include <QApplication>

#include "Molvar_BSL.h"
#include "PrjOptions.h"
#include "benchview.h"
#include "sio.h"
#include "windowargs.h"

#ifndef MOLVAR_VERSION
#define MOLVAR_VERSION "unknown"
#endif

int main(int argc, char *argv[])
{
    switch (ParseWindowArgs(std::vector<std::string>(argv + 1, argv + argc))) {
    case TWindowCommand::Help:
        std::fputs(WindowUsage().c_str(), stdout);
        return 0;
    case TWindowCommand::Version:
        std::fputs(WindowVersionLine(MOLVAR_VERSION).c_str(), stdout);
        return 0;
    case TWindowCommand::Open: break;
    }
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // Without a display Qt would end in an abort after its own lines; say
    // plainly what is missing instead. A platform named by QT_QPA_PLATFORM
    // (offscreen, vnc, ...) or by -platform needs none of these.
    bool Platform = std::getenv("QT_QPA_PLATFORM") != nullptr;
    for (int i = 1; i < argc; ++i)
        Platform = Platform || std::string(argv[i]) == "-platform";
    if (!Platform && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        std::fputs(NoDisplayText("DISPLAY and WAYLAND_DISPLAY are not set").c_str(), stderr);
        return 1;
    }
#endif
    QApplication Application(argc, argv);
    // The window is Russian: so are Qt's own texts (a missing translation
    // leaves them English).
    LoadQtTranslations();
    int Result;
    {
        TfrmMain frmMain;
        TfrmPrjOptions frmPrjOptions;  // stays hidden
        // The bench of several boards: Ctrl+B switches; it may be the view
        // the program opens in.
        TfrmBench frmBench(frmMain, SioBinding());
        ShowWithBench(frmMain, frmBench);
        Result = Application.exec();
    }  // both forms are destroyed here; the main window writes settings.ini
    return Result;
}
