// Saves a picture of the window after one programming run against the
// simulated loader: a board that passes, or one whose read-back differs (its
// first block acknowledged but not written). The log is scrolled to its end,
// as the operator sees it. Usage: demo_verdict pass|fail <out.png>
#include <cstdio>
#include <cstring>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>

#include "Molvar_BSL.h"
#include "bslsim.h"

int main(int argc, char **argv)
{
    QApplication App(argc, argv);
    if (argc != 3 || (std::strcmp(argv[1], "pass") != 0 && std::strcmp(argv[1], "fail") != 0)) {
        std::fprintf(stderr, "usage: demo_verdict pass|fail <out.png>\n");
        return 2;
    }
    const bool Pass = std::strcmp(argv[1], "pass") == 0;
    QTemporaryDir Dir;
    QDir().mkpath(Dir.filePath("projects"));
    auto Write = [&](const QString &Name, const QByteArray &Bytes) {
        QFile F(Dir.filePath(Name));
        F.open(QIODevice::WriteOnly);
        F.write(Bytes);
    };
    Write("settings.ini", "[MainWin]\r\nLeft=0\r\nTop=0\r\nWidth=760\r\nHeight=600\r\nPort=0\r\n[Bsl]\r\nRetries=0\r\n");
    // "Контроллер насоса КН-2" in Windows-1251, as project files hold it.
    QByteArray Code = "Name: \xCA\xEE\xED\xF2\xF0\xEE\xEB\xEB\xE5\xF0 \xED\xE0\xF1\xEE\xF1\xE0 \xCA\xCD-2\r\n"
                      "Ver: 3\r\n@C000\r\n";
    for (int i = 0; i < 600; ++i)
        Code += QByteArray::number((i * 37 + 11) & 0xFF, 16).rightJustified(2, '0').toUpper()
                + (i % 16 == 15 ? "\r\n" : " ");
    Code += "\r\n@FFFE\r\n00 C0\r\nq\r\n";
    Write("projects/pump.txt", Code);
    Write("projects/panel.txt", "Name: Panel\r\n@F000\r\n01\r\nq\r\n");

    bslsim::BslTarget Target;
    Target.SetStartInLoader(true);
    Target.SetVersion(0x01, 0x61);
    bslsim::ScriptedPort Port(&Target);
    TFormSeams Seams;
    Seams.Sio = &Port;
    Seams.Sleep = [](unsigned) {};
    TfrmMain W(Dir.path(), Seams);
    W.show();
    App.processEvents();
    // Two boards before this one, one of them failed.
    W.btnConnect->click();
    W.lstProjects->setCurrentItem(W.lstProjects->topLevelItem(1));
    // The clock of the runs' time: each run takes 47 seconds by it.
    auto Now = std::chrono::steady_clock::now();
    W.Core().SetClock([&Now] { return Now; });
    for (int Run = 0; Run < 3; ++Run) {
        const int Next = Target.FramesReceived();
        if (Run == 0)
            Target.AddFault({bslsim::FaultKind::Refuse, Next});
        if (Run == 2 && !Pass)
            Target.AddFault({bslsim::FaultKind::AckUndone, Next + 6});   // the second frame of the first block
        W.btnProg->click();
        Now += std::chrono::seconds(47);
        W.WaitIdle();
    }
    App.processEvents();
    const bool Saved = W.grab().save(QString::fromLocal8Bit(argv[2]));
    W.btnDisconnect->click();
    return Saved ? 0 : 1;
}
