// Programs a 32 KB project through the window and the real serial binding over
// a pseudo-terminal whose simulated loader paces every byte as an 8E1 line
// would (11 bit times a byte, both ways) and takes realistic erase and
// flash-write times. Three runs: a new loader at 9600, an old loader on the
// patch path at 9600, and a 1.60 loader switched to 38400.
//
// For each run it prints the measured time against the least time the wire
// allows for the same work: the 1000 ms loader-entry pause, and for every
// exchange the sync byte and its answer, the frame's bytes, the chip's own
// busy time and the reply's bytes, each at the line's speed (no time for the
// host at all); loaders from 1.60 on add the erase check of the range the
// project writes. It also prints the window's longest time to answer a click
// during the run: another thread posts a click on "Информация" every 100 ms,
// and the time until the window has processed it is taken.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTreeWidget>

#include "Molvar_BSL.h"
#include "bslsim.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr unsigned eraseMs = 20;         // a mass erase of the main flash
constexpr unsigned flashWordUs = 100;    // one word written by the loader
constexpr double entryPauseMs = 1000.0;
constexpr double settleMs = 10.0;        // after the change-of-speed acknowledge
constexpr int projectSize = 32768;
constexpr int projectStart = 0x8000;
constexpr int patchSize = 64;
constexpr int frameData = 240;

double ByteMs(unsigned Baud)
{
    return 11.0 * 1000.0 / Baud;   // start + 8 data + parity + stop
}

// One exchange at Baud: sync and answer, the frame out, the chip busy, the reply in.
double ExchangeMs(unsigned Baud, int FrameBytes, double BusyMs, int ReplyBytes)
{
    return (2 + FrameBytes + ReplyBytes) * ByteMs(Baud) + BusyMs;
}

struct TScenario {
    const char *Name;
    uint8_t VerLo;
    unsigned Baud;   // asked for in settings.ini
    bool Patch;
};

double LeastTimeMs(const TScenario &S)
{
    unsigned B = 9600;
    double T = entryPauseMs;
    T += ExchangeMs(B, 10, eraseMs, 1);   // mass erase
    T += ExchangeMs(B, 42, 0, 1);         // password
    T += ExchangeMs(B, 10, 0, 8);         // version read: 80 xx 02 02 d d CKL CKH
    if (S.Patch) {
        T += ExchangeMs(B, 10, 0, 1);                          // warm start
        T += ExchangeMs(B, 42, 0, 1);                          // password again
        T += ExchangeMs(B, patchSize + 10, 0, 1);              // patch into RAM
        T += ExchangeMs(B, 10, 0, patchSize + 6);              // patch read back
    }
    if (S.Baud != 9600) {
        T += ExchangeMs(B, 10, 0, 1) + settleMs;               // change of speed
        B = S.Baud;
        T += ExchangeMs(B, 10, 0, 8);                          // version read at the new speed
    }
    if (S.VerLo >= 0x60)
        T += ExchangeMs(B, 10, 0, 1);   // the erase check of the one range written
    const double LoadPc = S.Patch ? ExchangeMs(B, 10, 0, 1) : 0.0;
    for (int Done = 0; Done < projectSize; Done += frameData) {
        const int Count = std::min(frameData, projectSize - Done);
        T += LoadPc + ExchangeMs(B, Count + 10, (Count / 2) * flashWordUs / 1000.0, 1);  // write
    }
    for (int Done = 0; Done < projectSize; Done += frameData) {
        const int Count = std::min(frameData, projectSize - Done);
        T += LoadPc + ExchangeMs(B, 10, 0, Count + 6);  // read back
    }
    return T;
}

struct TResult {
    bool Ok = false;
    double MeasuredMs = 0, LeastMs = 0, LongestClickMs = 0;
    int Clicks = 0;
};

TResult Run(const TScenario &S)
{
    TResult R;
    bslsim::BslTarget Target;
    Target.SetStartInLoader(true);
    Target.SetVersion(0x01, S.VerLo);
    Target.SetTimings(eraseMs, flashWordUs);
    std::vector<uint8_t> PatchBytes(patchSize);
    for (int i = 0; i < patchSize; ++i)
        PatchBytes[i] = static_cast<uint8_t>(0x40 + i);
    Target.SetExpectedPatch(PatchBytes);
    bslsim::PtyTarget::Options Opt;
    Opt.Paced = true;
    bslsim::PtyTarget Pty(&Target, Opt);
    if (Pty.SlavePath().empty()) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return R;
    }

    QTemporaryDir Dir;
    {
        QFile F(Dir.filePath("settings.ini"));
        F.open(QIODevice::WriteOnly);
        F.write("[MainWin]\r\nPort=0\r\n[Ports]\r\nCOM1=" + QByteArray::fromStdString(Pty.SlavePath())
                + "\r\n[Bsl]\r\nBaud=" + QByteArray::number(S.Baud) + "\r\n");
    }
    {
        QByteArray P = "@0220\r\n";
        for (uint8_t V : PatchBytes)
            P += QByteArray::number(V, 16) + " ";
        QFile F(Dir.filePath("patch.txt"));
        F.open(QIODevice::WriteOnly);
        F.write(P.trimmed() + "\r\nq\r\n");
    }
    std::vector<uint8_t> Image(projectSize);
    QByteArray Text = "Name: bench\r\n@" + QByteArray::number(projectStart, 16) + "\r\n";
    for (int i = 0; i < projectSize; ++i) {
        Image[i] = static_cast<uint8_t>(i * 13 + (i >> 8));
        Text += QByteArray::number(Image[i], 16).rightJustified(2, '0') + (i % 16 == 15 ? "\r\n" : " ");
    }
    Text += "q\r\n";
    QDir().mkpath(Dir.filePath("projects"));
    {
        QFile P(Dir.filePath("projects/bench.txt"));
        P.open(QIODevice::WriteOnly);
        P.write(Text);
    }

    TFormSeams Seams;
    Seams.ErrorDialog = [](const QString &T) { std::fprintf(stderr, "error dialog: %s\n", qPrintable(T)); };
    Seams.MessageBox = [](const QString &T, const QString &) { std::fprintf(stderr, "message: %s\n", qPrintable(T)); };

    TfrmMain W(Dir.path(), Seams);
    W.show();
    QCoreApplication::processEvents();
    W.btnConnect->click();
    W.Button1->click();
    if (W.lstProjects->topLevelItemCount() != 1) {
        std::fprintf(stderr, "bench project is not listed\n");
        return R;
    }
    W.lstProjects->setCurrentItem(W.lstProjects->topLevelItem(0));
    W.memInfo->clear();

    // Clicks from outside: each posted press and release is stamped; the
    // window stamps the toggle it causes.
    std::mutex M;
    Clock::time_point Posted;
    bool Waiting = false;
    QObject::connect(W.cbxInfo, &QCheckBox::toggled, &W, [&] {
        std::lock_guard<std::mutex> L(M);
        if (!Waiting)
            return;
        Waiting = false;
        R.LongestClickMs = std::max(R.LongestClickMs,
                                    std::chrono::duration<double, std::milli>(Clock::now() - Posted).count());
        ++R.Clicks;
    });
    std::atomic<bool> Stop{false};
    QCheckBox *Box = W.cbxInfo;
    std::thread Clicker([&] {
        while (!Stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::lock_guard<std::mutex> L(M);
            if (Waiting)
                continue;   // the last one is not processed yet: its time still grows
            const QPointF At(Box->width() / 2.0, Box->height() / 2.0);
            const QPointF Global = At;
            Posted = Clock::now();
            Waiting = true;
            QCoreApplication::postEvent(Box, new QMouseEvent(QEvent::MouseButtonPress, At, Global, Qt::LeftButton,
                                                             Qt::LeftButton, Qt::NoModifier));
            QCoreApplication::postEvent(Box, new QMouseEvent(QEvent::MouseButtonRelease, At, Global, Qt::LeftButton,
                                                             Qt::NoButton, Qt::NoModifier));
        }
    });

    const auto Start = Clock::now();
    W.btnProg->click();
    W.WaitIdle();
    const auto End = Clock::now();
    Stop = true;
    Clicker.join();
    QCoreApplication::processEvents();
    {
        std::lock_guard<std::mutex> L(M);
        if (Waiting)   // a click still unanswered at the end counts as long as it waited
            R.LongestClickMs = std::max(R.LongestClickMs,
                                        std::chrono::duration<double, std::milli>(Clock::now() - Posted).count());
    }

    const QStringList Log = W.memInfo->toPlainText().split('\n');
    R.Ok = Log.last() == QStringLiteral("Запуск программы...") && Target.Memory(projectStart, projectSize) == Image
           && (S.Baud == 9600 || Log.contains(QStringLiteral("Смена скорости: %1...").arg(S.Baud)))
           && Log.contains(QStringLiteral("Необходим патч.")) == S.Patch;
    if (!R.Ok) {
        // The whole log goes to a file for a look at what went wrong.
        const QString Path = QDir::temp().filePath(QStringLiteral("bench_program_failed.log"));
        QFile F(Path);
        if (F.open(QIODevice::WriteOnly))
            F.write(W.memInfo->toPlainText().toUtf8());
        std::fprintf(stderr, "the log of the failed run: %s\n", qPrintable(Path));
    }
    R.MeasuredMs = std::chrono::duration<double, std::milli>(End - Start).count();
    R.LeastMs = LeastTimeMs(S);
    W.btnDisconnect->click();
    return R;
}

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication App(argc, argv);

    const TScenario Scenarios[] = {
        {"new loader, 9600", 0x61, 9600, false},
        {"old loader, patch path, 9600", 0x10, 9600, true},
        {"1.60 loader, 38400", 0x60, 38400, false},
    };
    // "bench_program 38400" (or a part of another name) runs only that one.
    const QString Only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    bool AllOk = true;
    double Ms9600 = 0;
    for (const TScenario &S : Scenarios) {
        if (!Only.isEmpty() && !QString::fromLatin1(S.Name).contains(Only))
            continue;
        const TResult R = Run(S);
        AllOk = AllOk && R.Ok;
        if (S.Baud == 9600 && !S.Patch)
            Ms9600 = R.MeasuredMs;
        std::printf("%s: 32 KB %s\n", S.Name, R.Ok ? "programmed, memory equals the project" : "FAILED");
        std::printf("  measured      %10.1f ms\n", R.MeasuredMs);
        std::printf("  least allowed %10.1f ms\n", R.LeastMs);
        std::printf("  ratio         %10.4f (goal <= %s)\n", R.MeasuredMs / R.LeastMs, S.Baud == 9600 ? "1.05" : "1.10");
        if (S.Baud != 9600 && Ms9600 > 0)
            std::printf("  against the 9600 run: %.3f (goal < 0.333)\n", R.MeasuredMs / Ms9600);
        std::printf("  longest time to answer a click: %.1f ms over %d clicks (goal <= 50)\n", R.LongestClickMs,
                    R.Clicks);
        std::fflush(stdout);
    }
    return AllOk ? 0 : 1;
}
