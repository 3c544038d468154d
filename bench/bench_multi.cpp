// A gang of boards at once against one board alone: molvar_bsl_cli programs a
// 32 KB project through the real serial binding into simulated loaders on
// pseudo-terminals that pace every byte as a 9600-baud 8E1 line would (11 bit
// times a byte, both ways) and take realistic erase and flash-write times.
// Prints both wall times and their ratio (goal: a gang of 16 boards takes at
// most 1.05 times as long as one). 'bench_multi N' runs a gang of N boards.
//
// The program runs as a child process exactly as a user runs it, as a
// production run (a serial number per board from a counter file, a report
// line per board); its output goes to a file, and every board's memory is
// compared with the project afterwards.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include "bslsim.h"
#include "prjimage.h"

extern char **environ;

using Clock = std::chrono::steady_clock;

namespace {

constexpr unsigned eraseMs = 20;        // a mass erase of the main flash
constexpr unsigned flashWordUs = 100;   // one word written by the loader
constexpr int projectSize = 32768;
constexpr uint16_t projectStart = 0x8000;
constexpr int defaultBoards = 16;
constexpr int maxBoards = 64;

struct TBoard {
    bslsim::BslTarget Target;
    std::unique_ptr<bslsim::PtyTarget> Pty;
    TBoard()
    {
        Target.SetStartInLoader(true);
        Target.SetVersion(0x01, 0x61);
        Target.SetTimings(eraseMs, flashWordUs);
        bslsim::PtyTarget::Options Opt;
        Opt.Paced = true;
        Pty = std::make_unique<bslsim::PtyTarget>(&Target, Opt);
    }
};

// Runs the programmer on the given boards; its wall time in seconds, or a
// negative value when it did not succeed.
double Program(const std::string &Project, std::vector<TBoard *> Boards, const std::string &LogPath)
{
    // A production run: a serial number per board and a report line each.
    const std::string Folder = Project.substr(0, Project.find_last_of('/'));
    std::vector<std::string> Args = {MOLVAR_CLI_PATH, "program", Project, "--serial", "0x1000", "--serial-file",
                                     Folder + "/counter.txt", "--report", Folder + "/report.jsonl"};
    for (TBoard *B : Boards) {
        Args.push_back("--port");
        Args.push_back(B->Pty->SlavePath());
    }
    std::vector<char *> Argv;
    for (std::string &A : Args)
        Argv.push_back(A.data());
    Argv.push_back(nullptr);

    posix_spawn_file_actions_t Fa;
    posix_spawn_file_actions_init(&Fa);
    posix_spawn_file_actions_addopen(&Fa, STDOUT_FILENO, LogPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&Fa, STDOUT_FILENO, STDERR_FILENO);
    const auto Start = Clock::now();
    pid_t Pid = 0;
    if (posix_spawn(&Pid, Argv[0], &Fa, nullptr, Argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", Argv[0]);
        return -1;
    }
    int Status = 0;
    waitpid(Pid, &Status, 0);
    const double Seconds = std::chrono::duration<double>(Clock::now() - Start).count();
    posix_spawn_file_actions_destroy(&Fa);
    if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) {
        std::fprintf(stderr, "the programmer failed (see %s)\n", LogPath.c_str());
        return -1;
    }
    return Seconds;
}

}  // namespace

int main(int argc, char **argv)
{
    char Dir[] = "/tmp/bench_multi.XXXXXX";
    if (!mkdtemp(Dir)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string Folder = Dir;

    std::vector<uint8_t> Image(projectSize);
    for (int i = 0; i < projectSize; ++i)
        Image[i] = static_cast<uint8_t>(i * 13 + (i >> 8));
    TMolvarProject P;
    P.Name = "bench";
    P.Blocks.push_back(MakeBlock(projectStart, Image.data(), Image.size()));
    const std::string Project = Folder + "/bench.txt";
    std::string Error;
    if (!SaveProjectFile(P, Project, Error)) {
        std::fprintf(stderr, "%s\n", Error.c_str());
        return 1;
    }

    const int boardCount = argc > 1 ? std::atoi(argv[1]) : defaultBoards;
    if (boardCount < 1 || boardCount > maxBoards) {
        std::fprintf(stderr, "usage: bench_multi [BOARDS]  (1..%d, default %d)\n", maxBoards, defaultBoards);
        return 2;
    }
    if (FILE *C = std::fopen((Folder + "/counter.txt").c_str(), "w")) {
        std::fputs("1\n", C);
        std::fclose(C);
    }
    TBoard Alone;
    std::vector<std::unique_ptr<TBoard>> Boards;
    std::vector<TBoard *> Gang;
    for (int i = 0; i < boardCount; ++i) {
        Boards.push_back(std::make_unique<TBoard>());
        Gang.push_back(Boards.back().get());
    }
    for (TBoard *B : Gang)
        if (B->Pty->SlavePath().empty()) {
            std::fprintf(stderr, "no pseudo-terminal\n");
            return 1;
        }
    if (Alone.Pty->SlavePath().empty()) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return 1;
    }

    std::printf("programming %d bytes at 9600 8E1 (paced), one board ...\n", projectSize);
    std::fflush(stdout);
    const double One = Program(Project, {&Alone}, Folder + "/one.log");
    std::printf("programming %d bytes at 9600 8E1 (paced), %d boards at once ...\n", projectSize, boardCount);
    std::fflush(stdout);
    const double Many = Program(Project, Gang, Folder + "/gang.log");
    if (One < 0 || Many < 0)
        return 1;

    bool Ok = Alone.Target.Memory(projectStart, projectSize) == Image;
    for (TBoard *B : Gang)
        Ok = Ok && B->Target.Memory(projectStart, projectSize) == Image;
    std::printf("memory of every board equals the project: %s\n", Ok ? "yes" : "NO");
    std::printf("one board      %8.2f s\n", One);
    std::printf("%2d boards      %8.2f s\n", boardCount, Many);
    std::printf("ratio          %8.4f (goal for 16 boards: <= 1.05)\n", Many / One);
    return Ok ? 0 : 1;
}
