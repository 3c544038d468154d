// Program entry: the application object, the main window, the bench view,
// the hidden project properties form, the message loop. No command line; of
// the environment only what places the user's folders (appdirs.h).
#include <QApplication>

#include "Molvar_BSL.h"
#include "PrjOptions.h"
#include "benchview.h"
#include "sio.h"

int main(int argc, char *argv[])
{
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
