// Programs and verifies a 32 KB image at 8000h (its reset vector included)
// with molvar_bsl_cli, as a user runs it, into a simulated F5xx flash loader
// at 115200 baud, over a pseudo-terminal whose loader paces every byte as an
// 8E1 line would (11 bit times a byte, both ways) and holds each answer back
// by the chip's own erase and flash-write time. Then the same with
// '--verify readback', and the same image through a ROM loader (1.61) at
// 9600 for comparison.
//
// For each run it prints the measured wall time against the least time the
// line allows for the same work: the newer loader's 250 ms settle after its
// entry (the ROM loader's 1000 ms entry pause), and for
// every packet the engine sends, its bytes and its answer's bytes at the
// line's speed at that moment, plus the chip's busy time (mass erase, flash
// writes) and the 10 ms the loader is given to switch its speed. Every write
// is the answered one (10h, 3B 00 back): the UART interface reads nothing
// while a command runs (SLAU550 §4.1.3), and no 1Ah is sent (SLAU319 Table 9
// note). The packet
// list is the engine's own sequence; after each run it is checked against the
// commands the simulated chip actually received, and a difference fails the
// run (the model would not describe the run it is compared with).
//
// Goals: the newer loader within 1.10 of its least time, and under one tenth
// of the ROM loader's 9600 time. 'bench_program5 --no-rom' leaves the ROM run
// out (it takes about 85 s); '--runs N' repeats the newer loader's runs;
// '--traffic' adds untimed runs with the program's traffic log, whose byte
// counts (every packet sent, everything read) must equal the model's.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_cli.h"
#include "bsl5sim.h"
#include "bslsim.h"

namespace {

using bench::TWireExchange;

constexpr double entryPauseMs = 1000.0;   // the ROM loader's, before its entry pulses
constexpr double entrySettleMs = 250.0;   // the newer loader's, after its entry (SLAU319 §1.3.1.1)
constexpr double settleMs = 10.0;   // the engine's pause after the change-of-speed acknowledge

// The newer loader: a flash part with the simulation's (realistic) times.
constexpr unsigned massEraseMs = 32;
constexpr unsigned writeWordUs = 64;
constexpr unsigned fastBaud = 115200;

// Its packets: 80 NL NH core CKL CKH; the acknowledge byte, then for most
// commands an answer packet of the same form.
constexpr int packetOverhead = 5;
int Packet(int Core)
{
    return packetOverhead + Core;
}
constexpr int messageAnswer = 1 + packetOverhead + 2;   // 00, then 80 02 00 3B msg CKL CKH
int DataAnswer(int Bytes)
{
    return 1 + packetOverhead + 1 + Bytes;   // 00, then 80 NL NH 3A data CKL CKH
}
constexpr int blockData = 256;   // the buffer (260) less the command and the address
constexpr int crcSpan = 0xFFFF;  // the most one CRC check covers

// The packets the engine sends for a program run on a flash loader (family
// given, so no detection): mass erase, the erased chip's password, version,
// the change of speed and the version at the new speed, answered writes of
// 256 bytes, then a CRC check of every 64 KB-less-one stretch or a
// read-back of every 256 bytes. The start is the control lines' business: no
// packet.
std::vector<TWireExchange> Model5(unsigned Baud, bool ReadBack)
{
    std::vector<TWireExchange> L;
    unsigned B = 9600;
    L.push_back({0x15, Packet(1), double(massEraseMs), messageAnswer, B});
    L.push_back({0x11, Packet(1 + 32), 0, messageAnswer, B});
    L.push_back({0x19, Packet(1), 0, DataAnswer(4), B});
    if (Baud != 9600) {
        L.push_back({0x52, Packet(2), 0, 1, B, settleMs});
        B = Baud;
        L.push_back({0x19, Packet(1), 0, DataAnswer(4), B});
    }
    for (int Done = 0; Done < bench::imageSize; Done += blockData) {
        const int n = std::min(blockData, bench::imageSize - Done);
        L.push_back({0x10, Packet(4 + n), (n / 2) * writeWordUs / 1000.0, messageAnswer, B});
    }
    if (ReadBack) {
        for (int Done = 0; Done < bench::imageSize; Done += blockData) {
            const int n = std::min(blockData, bench::imageSize - Done);
            L.push_back({0x18, Packet(6), 0, DataAnswer(n), B});
        }
    } else {
        for (int Done = 0; Done < bench::imageSize; Done += crcSpan)
            L.push_back({0x16, Packet(6), 0, DataAnswer(2), B});
    }
    return L;
}

// The ROM loader (1.61 at 9600) with the times of bench_program.
constexpr unsigned romEraseMs = 20;
constexpr unsigned romWordUs = 100;
constexpr int romFrameData = 240;
// Its frames: a sync 80h answered 90h, then 80 cmd L1 L2 AL AH LL LH data CKL
// CKH answered 90h, or for a read 80 xx L1 L2 data CKL CKH.
std::vector<TWireExchange> ModelRom()
{
    const unsigned B = 9600;
    std::vector<TWireExchange> L;
    L.push_back({0x18, 1 + 10, double(romEraseMs), 1 + 1, B});   // mass erase
    L.push_back({0x10, 1 + 42, 0, 1 + 1, B});                     // password
    L.push_back({0x14, 1 + 10, 0, 1 + 6 + 2, B});                 // the version's two bytes
    L.push_back({0x1C, 1 + 10, 0, 1 + 1, B});                     // the erase check of the range written
    for (int Done = 0; Done < bench::imageSize; Done += romFrameData) {
        const int n = std::min(romFrameData, bench::imageSize - Done);
        L.push_back({0x12, 1 + 10 + n, (n / 2) * romWordUs / 1000.0, 1 + 1, B});
    }
    for (int Done = 0; Done < bench::imageSize; Done += romFrameData) {
        const int n = std::min(romFrameData, bench::imageSize - Done);
        L.push_back({0x14, 1 + 10, 0, 1 + 6 + n, B});
    }
    return L;
}

struct TRun {
    bool Ok = false;
    double MeasuredMs = 0;
    bench::TWireTime Least;
};

void Print(const char *Name, const TRun &R, const char *Goal)
{
    std::printf("%s: %s\n", Name, R.Ok ? "programmed, memory equals the image" : "FAILED");
    std::printf("  measured            %9.1f ms\n", R.MeasuredMs);
    std::printf("  least the line allows %7.1f ms  (bytes %.1f + chip %.1f + pauses %.1f)\n", R.Least.Total(),
                R.Least.LineMs, R.Least.ChipMs, R.Least.PauseMs);
    if (Goal)
        std::printf("  ratio               %9.4f  (goal <= %s)\n", R.MeasuredMs / R.Least.Total(), Goal);
    else
        std::printf("  ratio               %9.4f\n", R.MeasuredMs / R.Least.Total());
    std::fflush(stdout);
}

// Bytes sent and read as a '--traffic' log lists them ("(N)-> ..." for a
// packet sent, "(N)<- ..." for what was read after it).
struct TTraffic {
    long Out = 0, In = 0;
};
TTraffic CountTraffic(const std::string &LogPath)
{
    TTraffic T;
    std::ifstream F(LogPath);
    std::string Line;
    while (std::getline(F, Line)) {
        if (Line.size() < 4 || Line[0] != '(')
            continue;
        const size_t Close = Line.find(')');
        if (Close == std::string::npos || Close + 3 > Line.size())
            continue;
        const long N = std::atol(Line.c_str() + 1);
        if (N <= 0)
            continue;
        if (Line.compare(Close, 3, ")->") == 0)
            T.Out += N;
        else if (Line.compare(Close, 3, ")<-") == 0)
            T.In += N;
    }
    return T;
}

TRun Run5(const std::string &Folder, const std::string &Image, const std::vector<uint8_t> &Bytes, bool ReadBack,
          int Index, bool Traffic = false)
{
    TRun R;
    bslsim::Bsl5Target Chip(bslsim::Bsl5Target::Part::Flash);
    Chip.SetStartInLoader(true);
    Chip.SetTimings({massEraseMs, 15, writeWordUs});
    bslsim::PtyTarget::Options Opt;
    Opt.Paced = true;
    bslsim::PtyTarget Pty(&Chip, Opt);
    if (Pty.SlavePath().empty()) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return R;
    }
    std::vector<std::string> Args = {MOLVAR_CLI_PATH, "program", Image, "--port", Pty.SlavePath(), "--family", "5xx",
                                     "--baud", std::to_string(fastBaud)};
    if (ReadBack) {
        Args.push_back("--verify");
        Args.push_back("readback");
    }
    if (Traffic)
        Args.push_back("--traffic");
    const std::string Log = Folder + "/f5xx" + (ReadBack ? "_readback" : "") + (Traffic ? "_traffic" : "") + "_"
                            + std::to_string(Index) + ".log";
    const double Seconds = bench::RunCli(Args, Log);
    Pty.Stop();
    const std::vector<TWireExchange> Model = Model5(fastBaud, ReadBack);
    R.MeasuredMs = Seconds * 1000.0;
    R.Least = bench::WireTime(Model, entrySettleMs);
    const bool Same = bench::SameCommands(Model, Chip.CommandLog(), "F5xx");
    const bool Memory = Chip.Memory(bench::imageStart, Bytes.size()) == Bytes;
    if (!Memory)
        std::fprintf(stderr, "F5xx: the chip's memory differs from the image (log: %s)\n", Log.c_str());
    R.Ok = Seconds > 0 && Same && Memory;
    if (Traffic) {
        // The model's bytes against those the program logged.
        long Out = 0, In = 0;
        for (const TWireExchange &E : Model) {
            Out += E.Out;
            In += E.In;
        }
        const TTraffic T = CountTraffic(Log);
        std::printf("  bytes out: log %ld, model %ld; bytes in: log %ld, model %ld\n", T.Out, Out, T.In, In);
        if (T.Out != Out || T.In != In) {
            std::fprintf(stderr, "F5xx: the model's byte counts differ from the traffic log %s\n", Log.c_str());
            R.Ok = false;
        }
    }
    return R;
}

TRun RunRom(const std::string &Folder, const std::string &Image, const std::vector<uint8_t> &Bytes)
{
    TRun R;
    bslsim::BslTarget Chip;
    Chip.SetStartInLoader(true);
    Chip.SetVersion(0x01, 0x61);
    Chip.SetTimings(romEraseMs, romWordUs);
    bslsim::PtyTarget::Options Opt;
    Opt.Paced = true;
    bslsim::PtyTarget Pty(&Chip, Opt);
    if (Pty.SlavePath().empty()) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return R;
    }
    const std::string Log = Folder + "/rom.log";
    const double Seconds =
        bench::RunCli({MOLVAR_CLI_PATH, "program", Image, "--port", Pty.SlavePath(), "--family", "rom"}, Log);
    Pty.Stop();
    const std::vector<TWireExchange> Model = ModelRom();
    R.MeasuredMs = Seconds * 1000.0;
    R.Least = bench::WireTime(Model, entryPauseMs);
    const bool Same = bench::SameCommands(Model, Chip.CommandLog(), "ROM");
    const bool Memory = Chip.Memory(bench::imageStart, Bytes.size()) == Bytes;
    if (!Memory)
        std::fprintf(stderr, "ROM: the chip's memory differs from the image (log: %s)\n", Log.c_str());
    R.Ok = Seconds > 0 && Same && Memory;
    return R;
}

}  // namespace

int main(int argc, char **argv)
{
    bool Rom = true;
    bool Traffic = false;
    int Runs = 1;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--no-rom")) {
            Rom = false;
        } else if (!std::strcmp(argv[i], "--traffic")) {
            Traffic = true;
        } else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) {
            Runs = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: bench_program5 [--no-rom] [--runs N] [--traffic]\n");
            return 2;
        }
    }
    if (Runs < 1 || Runs > 20) {
        std::fprintf(stderr, "--runs takes 1..20\n");
        return 2;
    }

    const std::string Folder = bench::MakeFolder("bench_program5");
    if (Folder.empty()) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::vector<uint8_t> Bytes = bench::MakeImage();
    const std::string Image = Folder + "/bench.txt";
    if (!bench::SaveImage(Bytes, Image))
        return 1;
    std::printf("32 KB at %04X (reset vector %04X); logs in %s\n", bench::imageStart, bench::resetTarget,
                Folder.c_str());
    std::fflush(stdout);

    bool AllOk = true;
    double Sum5 = 0;   // of the CRC-check runs, for their mean
    for (int i = 0; i < Runs; ++i) {
        const TRun R = Run5(Folder, Image, Bytes, false, i);
        AllOk = AllOk && R.Ok;
        Print("F5xx flash, 115200, CRC check", R, "1.10");
        Sum5 += R.MeasuredMs;
    }
    for (int i = 0; i < Runs; ++i) {
        const TRun R = Run5(Folder, Image, Bytes, true, i);
        AllOk = AllOk && R.Ok;
        Print("F5xx flash, 115200, read back (for information)", R, nullptr);
    }
    if (Traffic) {
        // Not timed: the log of every packet checks the model's byte counts.
        for (const bool ReadBack : {false, true}) {
            const TRun R = Run5(Folder, Image, Bytes, ReadBack, 0, true);
            AllOk = AllOk && R.Ok;
            std::printf("F5xx flash, 115200, %s, with --traffic: %s\n", ReadBack ? "read back" : "CRC check",
                        R.Ok ? "byte counts as modelled" : "FAILED");
            std::fflush(stdout);
        }
    }
    if (Rom) {
        const TRun R = RunRom(Folder, Image, Bytes);
        AllOk = AllOk && R.Ok;
        Print("ROM loader 1.61, 9600", R, nullptr);
        if (AllOk)
            std::printf("F5xx at 115200 (mean of %d) against the ROM loader at 9600: %.4f (goal < 0.10)\n", Runs,
                        Sum5 / Runs / R.MeasuredMs);
    }
    if (!AllOk)
        std::printf("FAILED\n");
    return AllOk ? 0 : 1;
}
