// Shows a programming run as an operator sees it and saves a picture of the
// window: the program's window on "COM 1", which is mapped to a
// pseudo-terminal served by the simulated loader (an old loader, so the patch
// path shows too). Usage: demo_run <folder with projects/ and patch.txt> <out.png>
#include <cstdio>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include "Molvar_BSL.h"
#include "bslsim.h"

int main(int argc, char **argv)
{
    QApplication App(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: demo_run <folder> <out.png>\n");
        return 2;
    }
    const QString Dir = QString::fromLocal8Bit(argv[1]);
    const QString Out = QString::fromLocal8Bit(argv[2]);

    bslsim::BslTarget Target;
    Target.SetStartInLoader(true);
    Target.SetVersion(0x01, 0x10);
    TMolvarProject Patch;
    Patch.LoadFromFile((Dir + "/patch.txt").toStdString());
    if (Patch.Complete && Patch.BlockCount() > 0) {
        const TMolvarBlock *B = Patch.GetBlock(0);
        Target.SetExpectedPatch(std::vector<uint8_t>(B->Data.begin(), B->Data.begin() + B->Size));
    }
    // Paced as a 9600-baud line, so the run lasts long enough to be seen.
    bslsim::PtyTarget::Options Opt;
    Opt.Paced = true;
    bslsim::PtyTarget Pty(&Target, Opt);
    QFile S(Dir + "/settings.ini");
    S.open(QIODevice::WriteOnly);
    S.write("[MainWin]\r\nLeft=0\r\nTop=0\r\nWidth=760\r\nHeight=720\r\nPort=0\r\n[Ports]\r\nCOM1=" + QByteArray::fromStdString(Pty.SlavePath())
            + "\r\n");
    S.close();

    TfrmMain W(Dir);
    W.show();
    QTimer::singleShot(500, [&] {
        W.btnConnect->click();
        W.lstProjects->setCurrentItem(W.lstProjects->topLevelItem(0));
        W.btnProg->click();
        // The picture is taken half-way through the project's bytes, with the
        // progress bar and the elapsed time under the log.
        auto *Poll = new QTimer(&W);
        QObject::connect(Poll, &QTimer::timeout, [&, Poll] {
            if (W.barProgress->value() < 500 && W.Running())
                return;
            Poll->stop();
            W.grab().save(Out);
            W.btnBreak->click();
            W.WaitIdle();
            App.quit();
        });
        Poll->start(20);
    });
    const int Result = App.exec();
    W.btnDisconnect->click();
    return Result;
}
