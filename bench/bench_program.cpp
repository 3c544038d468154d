// Programs a 32 KB project through the real serial binding over a
// pseudo-terminal whose simulated loader paces every byte as a 9600-baud 8E1
// line would (11 bit times a byte, both ways) and takes realistic erase and
// flash-write times. Prints the measured time, the least time the protocol
// allows for the same work, their ratio, and the window's longest stretch
// without processing events.
//
// The least time counts: the 1000 ms pause of the loader entry; for every
// exchange the sync byte and its answer on the wire, the frame's bytes, the
// chip's own busy time, the reply's bytes, and the 50 ms without a byte that
// ends every reply read.
#include <chrono>
#include <cstdio>
#include <memory>

#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTreeWidget>

#include "Molvar_BSL.h"
#include "bslsim.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr double byteMs = 11.0 * 1000.0 / 9600.0;  // start + 8 data + parity + stop
constexpr double intervalMs = 50.0;
constexpr unsigned eraseMs = 20;         // a mass erase of the main flash
constexpr unsigned flashWordUs = 100;    // one word written by the loader
constexpr double entryPauseMs = 1000.0;
constexpr int projectSize = 32768;
constexpr int projectStart = 0x8000;
constexpr int frameData = 240;

// One exchange: sync and answer, the frame out, the chip busy, the reply in,
// then the gap that tells the reply has ended.
double ExchangeMs(int FrameBytes, double BusyMs, int ReplyBytes)
{
    return 2 * byteMs + FrameBytes * byteMs + BusyMs + ReplyBytes * byteMs + intervalMs;
}

double LeastTimeMs()
{
    double T = entryPauseMs;
    T += ExchangeMs(10, eraseMs, 1);   // mass erase
    T += ExchangeMs(42, 0, 1);         // password
    T += ExchangeMs(10, 0, 8);         // version read: 80 xx 02 02 d d CKL CKH
    for (int Done = 0; Done < projectSize; Done += frameData) {
        const int Count = std::min(frameData, projectSize - Done);
        T += ExchangeMs(Count + 10, (Count / 2) * flashWordUs / 1000.0, 1);  // write
    }
    for (int Done = 0; Done < projectSize; Done += frameData) {
        const int Count = std::min(frameData, projectSize - Done);
        T += ExchangeMs(10, 0, Count + 6);  // read back
    }
    return T;
}

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication App(argc, argv);

    bslsim::BslTarget Target;
    Target.SetStartInLoader(true);
    Target.SetVersion(0x01, 0x61);
    Target.SetTimings(eraseMs, flashWordUs);
    bslsim::PtyTarget::Options Opt;
    Opt.Paced = true;
    bslsim::PtyTarget Pty(&Target, Opt);
    if (Pty.SlavePath().empty()) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return 1;
    }

    QTemporaryDir Dir;
    {
        QFile S(Dir.filePath("settings.ini"));
        S.open(QIODevice::WriteOnly);
        S.write("[MainWin]\r\nPort=0\r\n[Ports]\r\nCOM1=" + QByteArray::fromStdString(Pty.SlavePath()) + "\r\n");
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

    // The event pump is the real one, timed: the longest stretch between two
    // passes (and from the click to the first, the last to the end).
    Clock::time_point Last;
    double LongestGapMs = 0;     // over the whole run
    double LongestFrameGapMs = 0;  // between two passes, i.e. while blocks move
    int Pumps = 0;
    TFormSeams Seams;
    Seams.ProcessMessages = [&] {
        const auto Now = Clock::now();
        const double GapMs = std::chrono::duration<double, std::milli>(Now - Last).count();
        LongestGapMs = std::max(LongestGapMs, GapMs);
        if (Pumps > 0)
            LongestFrameGapMs = std::max(LongestFrameGapMs, GapMs);
        Last = Now;
        ++Pumps;
        QCoreApplication::processEvents();
    };
    Seams.ErrorDialog = [](const QString &T) { std::fprintf(stderr, "error dialog: %s\n", qPrintable(T)); };
    Seams.MessageBox = [](const QString &T, const QString &) { std::fprintf(stderr, "message: %s\n", qPrintable(T)); };

    TfrmMain W(Dir.path(), Seams);
    W.show();
    QCoreApplication::processEvents();
    W.btnConnect->click();
    // Select the project as the operator would.
    W.Button1->click();
    if (W.lstProjects->topLevelItemCount() != 1) {
        std::fprintf(stderr, "bench project is not listed\n");
        return 1;
    }
    W.lstProjects->setCurrentItem(W.lstProjects->topLevelItem(0));
    W.memInfo->clear();

    const auto Start = Clock::now();
    Last = Start;
    W.btnProg->click();
    const auto End = Clock::now();
    LongestGapMs = std::max(LongestGapMs, std::chrono::duration<double, std::milli>(End - Last).count());

    const QStringList Log = W.memInfo->toPlainText().split('\n');
    const bool Ok = Log.last() == QStringLiteral("Запуск программы...")
                    && Target.Memory(projectStart, projectSize) == Image;
    const double MeasuredMs = std::chrono::duration<double, std::milli>(End - Start).count();
    const double LeastMs = LeastTimeMs();
    std::printf("programmed %d bytes: %s\n", projectSize, Ok ? "memory equals the project" : "FAILED");
    std::printf("measured      %10.1f ms\n", MeasuredMs);
    std::printf("least allowed %10.1f ms\n", LeastMs);
    std::printf("ratio         %10.4f (goal <= 1.05)\n", MeasuredMs / LeastMs);
    std::printf("longest stretch without processing events: %.1f ms in the whole run "
                "(loader entry, erase, password and version read come before the first pass)\n",
                LongestGapMs);
    std::printf("longest stretch between two passes while blocks move: %.1f ms (%d passes)\n",
                LongestFrameGapMs, Pumps);
    W.btnDisconnect->click();
    return Ok ? 0 : 1;
}
