// Program entry: the application object, the main window, the hidden project
// properties form, the message loop. No command line; of the environment only
// what places the user's folders (appdirs.h).
#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "Molvar_BSL.h"
#include "PrjOptions.h"

int main(int argc, char *argv[])
{
    QApplication Application(argc, argv);
    // Qt's own texts (standard buttons, the text panes' context menus) in
    // Russian like the rest of the window; English where they are not installed.
    QTranslator QtTexts;
    if (QtTexts.load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        Application.installTranslator(&QtTexts);
    int Result;
    {
        TfrmMain frmMain;
        TfrmPrjOptions frmPrjOptions;  // stays hidden
        frmMain.show();
        Result = Application.exec();
    }  // both forms are destroyed here; the main window writes settings.ini
    return Result;
}
