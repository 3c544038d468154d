// A gang of boards of the newer loader family at once against one board
// alone: molvar_bsl_cli programs and verifies (the loader's CRC) a 32 KB
// image at 115200 baud into simulated F5xx flash loaders on pseudo-terminals
// that pace every byte as an 8E1 line would (11 bit times a byte, both ways)
// and hold each answer back by the chip's erase and flash-write time.
// Prints both wall times and their ratio (goal: a gang of four within 1.05 of
// one board), and checks every board's memory against the image, and that
// every board got only answered writes (10h, answered 3B 00: the UART
// interface reads nothing while a command runs, SLAU550 §4.1.3), no 1Ah
// (SLAU319 Table 9 note) and no 1Bh, and lost no packet.
// 'bench_multi5 N' runs a gang of N boards.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_cli.h"
#include "bsl5sim.h"
#include "bslsim.h"

namespace {

constexpr unsigned massEraseMs = 32;
constexpr unsigned segmentEraseMs = 15;
constexpr unsigned writeWordUs = 64;
constexpr unsigned fastBaud = 115200;
constexpr int defaultBoards = 4;
constexpr int maxBoards = 32;

struct TBoard {
    bslsim::Bsl5Target Chip{bslsim::Bsl5Target::Part::Flash};
    std::unique_ptr<bslsim::PtyTarget> Pty;
    TBoard()
    {
        Chip.SetStartInLoader(true);
        Chip.SetTimings({massEraseMs, segmentEraseMs, writeWordUs});
        bslsim::PtyTarget::Options Opt;
        Opt.Paced = true;
        Pty = std::make_unique<bslsim::PtyTarget>(&Chip, Opt);
    }
};

// The programmer on the given boards at once; its wall time in seconds, or a
// negative value when it did not succeed.
double Program(const std::string &Image, const std::vector<TBoard *> &Boards, const std::string &LogPath)
{
    std::vector<std::string> Args = {MOLVAR_CLI_PATH, "program", Image};
    for (TBoard *B : Boards) {
        Args.push_back("--port");
        Args.push_back(B->Pty->SlavePath());
    }
    for (const char *A : {"--family", "5xx", "--baud"})
        Args.push_back(A);
    Args.push_back(std::to_string(fastBaud));
    return bench::RunCli(Args, LogPath);
}

}  // namespace

int main(int argc, char **argv)
{
    const int boardCount = argc > 1 ? std::atoi(argv[1]) : defaultBoards;
    if (argc > 2 || boardCount < 1 || boardCount > maxBoards) {
        std::fprintf(stderr, "usage: bench_multi5 [BOARDS]  (1..%d, default %d)\n", maxBoards, defaultBoards);
        return 2;
    }
    const std::string Folder = bench::MakeFolder("bench_multi5");
    if (Folder.empty()) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::vector<uint8_t> Bytes = bench::MakeImage();
    const std::string Image = Folder + "/bench.txt";
    if (!bench::SaveImage(Bytes, Image))
        return 1;

    TBoard Alone;
    std::vector<std::unique_ptr<TBoard>> Boards;
    std::vector<TBoard *> Gang;
    for (int i = 0; i < boardCount; ++i) {
        Boards.push_back(std::make_unique<TBoard>());
        Gang.push_back(Boards.back().get());
    }
    if (Alone.Pty->SlavePath().empty()) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return 1;
    }
    for (TBoard *B : Gang)
        if (B->Pty->SlavePath().empty()) {
            std::fprintf(stderr, "no pseudo-terminal\n");
            return 1;
        }

    std::printf("programming %d bytes into F5xx flash loaders at %u 8E1 (paced); logs in %s\n", bench::imageSize,
                fastBaud, Folder.c_str());
    std::printf("one board ...\n");
    std::fflush(stdout);
    const double One = Program(Image, {&Alone}, Folder + "/one.log");
    std::printf("%d boards at once ...\n", boardCount);
    std::fflush(stdout);
    const double Many = Program(Image, Gang, Folder + "/gang.log");

    bool Ok = One > 0 && Many > 0;
    bool Memory = Alone.Chip.Memory(bench::imageStart, Bytes.size()) == Bytes;
    for (TBoard *B : Gang)
        Memory = Memory && B->Chip.Memory(bench::imageStart, Bytes.size()) == Bytes;
    Ok = Ok && Memory;
    std::printf("memory of every board equals the image: %s\n", Memory ? "yes" : "NO");
    bool Answered = true;
    std::vector<TBoard *> All = Gang;
    All.push_back(&Alone);
    for (TBoard *B : All) {
        int Writes = 0;
        for (const uint8_t C : B->Chip.CommandLog()) {
            Answered = Answered && C != 0x1A && C != 0x1B;
            Writes += C == 0x10;
        }
        Answered = Answered && B->Chip.PacketsLost() == 0 && Writes == (bench::imageSize + 255) / 256;
    }
    Ok = Ok && Answered;
    std::printf("answered writes only, one per 256 bytes, nothing lost: %s\n", Answered ? "yes" : "NO");
    if (One > 0)
        std::printf("one board      %8.3f s\n", One);
    if (Many > 0)
        std::printf("%2d boards      %8.3f s\n", boardCount, Many);
    if (One > 0 && Many > 0)
        std::printf("ratio          %8.4f (goal for 4 boards: <= 1.05)\n", Many / One);
    if (!Ok)
        std::printf("FAILED\n");
    return Ok ? 0 : 1;
}
