#pragma once
// What the command-line benchmarks share: molvar_bsl_cli run as a child
// process exactly as a user runs it (its output to a file), the 32 KB test
// image, and the least time a line allows for a list of packets.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "prjimage.h"

extern char **environ;

namespace bench {

// Runs molvar_bsl_cli with Args (the program's own path first), its standard
// output and error into LogPath. Its wall time in seconds (process start to
// exit), or a negative value when it could not start or did not exit 0.
inline double RunCli(std::vector<std::string> Args, const std::string &LogPath)
{
    std::vector<char *> Argv;
    for (std::string &A : Args)
        Argv.push_back(A.data());
    Argv.push_back(nullptr);

    posix_spawn_file_actions_t Fa;
    posix_spawn_file_actions_init(&Fa);
    posix_spawn_file_actions_addopen(&Fa, STDOUT_FILENO, LogPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&Fa, STDOUT_FILENO, STDERR_FILENO);
    const auto Start = std::chrono::steady_clock::now();
    pid_t Pid = 0;
    const int Spawned = posix_spawn(&Pid, Argv[0], &Fa, nullptr, Argv.data(), environ);
    posix_spawn_file_actions_destroy(&Fa);
    if (Spawned != 0) {
        std::fprintf(stderr, "cannot start %s\n", Argv[0]);
        return -1;
    }
    int Status = 0;
    waitpid(Pid, &Status, 0);
    const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) {
        std::fprintf(stderr, "the programmer failed (exit %d, see %s)\n", WIFEXITED(Status) ? WEXITSTATUS(Status) : -1,
                     LogPath.c_str());
        return -1;
    }
    return Seconds;
}

// A scratch folder under /tmp (kept afterwards: the logs stay readable).
inline std::string MakeFolder(const char *Prefix)
{
    std::string Pattern = std::string("/tmp/") + Prefix + ".XXXXXX";
    if (!mkdtemp(Pattern.data()))
        return {};
    return Pattern;
}

constexpr int imageSize = 32768;
constexpr uint16_t imageStart = 0x8000;   // up to FFFFh: the interrupt vectors are the image's last bytes
constexpr uint16_t resetTarget = 0x8000;

// 32 KB of varied bytes at 8000h whose reset vector (FFFEh) points at 8000h.
inline std::vector<uint8_t> MakeImage()
{
    std::vector<uint8_t> Image(imageSize);
    for (int i = 0; i < imageSize; ++i)
        Image[size_t(i)] = static_cast<uint8_t>(i * 13 + (i >> 8));
    Image[imageSize - 2] = uint8_t(resetTarget & 0xFF);
    Image[imageSize - 1] = uint8_t(resetTarget >> 8);
    return Image;
}

// Saves Image as a project file at Path; false (with the reason on stderr) when it cannot.
inline bool SaveImage(const std::vector<uint8_t> &Image, const std::string &Path)
{
    TMolvarProject P;
    P.Name = "bench";
    P.Blocks.push_back(MakeBlock(imageStart, Image.data(), Image.size()));
    std::string Error;
    if (!SaveProjectFile(P, Path, Error)) {
        std::fprintf(stderr, "%s\n", Error.c_str());
        return false;
    }
    return true;
}

// One exchange as the line carries it: bytes out, the chip's own time, bytes
// back, all at Baud (8E1: 11 bits a byte); AfterMs is a pause the protocol
// needs after it (the loader switching its speed).
struct TWireExchange {
    uint8_t Cmd;
    int Out;
    double BusyMs;
    int In;
    unsigned Baud;
    double AfterMs = 0;
};

inline double ByteMs(unsigned Baud)
{
    return 11.0 * 1000.0 / Baud;   // start + 8 data + parity + stop
}

struct TWireTime {
    double LineMs = 0;   // every byte both ways
    double ChipMs = 0;   // erase and write times
    double PauseMs = 0;  // entry pause and speed switch
    double Total() const { return LineMs + ChipMs + PauseMs; }
};

inline TWireTime WireTime(const std::vector<TWireExchange> &List, double EntryPauseMs)
{
    TWireTime T;
    T.PauseMs = EntryPauseMs;
    for (const TWireExchange &E : List) {
        T.LineMs += (E.Out + E.In) * ByteMs(E.Baud);
        T.ChipMs += E.BusyMs;
        T.PauseMs += E.AfterMs;
    }
    return T;
}

// Whether the command bytes the chip received are those of the model; says
// where they part when not.
inline bool SameCommands(const std::vector<TWireExchange> &Model, const std::vector<uint8_t> &Log, const char *Name)
{
    size_t i = 0;
    while (i < Model.size() && i < Log.size() && Model[i].Cmd == Log[i])
        ++i;
    if (i == Model.size() && i == Log.size())
        return true;
    std::fprintf(stderr, "%s: the chip received %zu packets, the model has %zu; they part at packet %zu (chip %02X, model %02X)\n",
                 Name, Log.size(), Model.size(), i, i < Log.size() ? Log[i] : 0, i < Model.size() ? Model[i].Cmd : 0);
    return false;
}

}  // namespace bench
