// bench_load: time and peak memory of TMolvarProject::LoadFromFile, and of
// LoadImageFile on Intel HEX images (the image map the HEX and ELF loaders
// fill).
//
// Generates project files of several sizes into a temporary folder: a full
// 60 KB flash image (0x1100..0xFFFF, as a converter writes it, 16 bytes a line)
// and files of about 60 KB, 250 KB, 500 KB and 1 MB of text, plus a 1 MB file
// that is one single block (the case where Data grows step by step the most).
// The Intel HEX files hold the same 60 KB flash image as records of 16 bytes,
// and the 128 KB flash of a part whose addresses run past FFFF.
// Each file is loaded in a child process of its own, so that its peak resident
// size (VmHWM, read by the child itself) is its own figure; a child that loads a one-line
// file gives the baseline that the peaks are measured against.
//
// Every file is timed twice: with the allocator as it comes, and with a
// "steady heap" (glibc told neither to map big blocks separately nor to give
// freed memory back). With the defaults, the big allocations of a load (the
// file text, long blocks) are returned to the kernel after each load and
// faulted in again by the next one; that cost grows with the size of the
// allocation, not with the parser's work. The steady figures show the
// parser's own cost per KB.
//
// Usage: bench_load            run everything, print a table
//        bench_load --child PATH REPEATS STEADY   (internal: one measurement)

#include "molvarprj.h"
#include "prjimage.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char *const Hex = "0123456789ABCDEF";

// Appends one block of Count bytes at Address, 16 bytes a line, CR LF ends.
void AppendBlock(std::string &Text, unsigned Address, size_t Count, unsigned &Seed)
{
    char Head[16];
    std::snprintf(Head, sizeof Head, "@%04X\r\n", Address & 0xFFFF);
    Text += Head;
    for (size_t i = 0; i < Count; ++i) {
        Seed = Seed * 1103515245u + 12345u;
        const unsigned b = (Seed >> 16) & 0xFF;
        Text += Hex[b >> 4];
        Text += Hex[b & 15];
        Text += (i % 16 == 15 || i + 1 == Count) ? "\r\n" : " ";
    }
}

std::string Header(const char *Name)
{
    return std::string("Name: ") + Name + "\r\nVer: 1.0\r\nInfo: generated for the load benchmark\r\n";
}

// A full image of a 60 KB flash part: main memory 0x1100..0xFFFF in one run.
std::string FlashImage()
{
    std::string Text = Header("flash image");
    unsigned Seed = 1;
    AppendBlock(Text, 0x1100, 0x10000 - 0x1100, Seed);
    Text += "q\r\n";
    return Text;
}

// One Intel HEX record: LL AAAA TT data, its checksum, CR LF.
void AppendRecord(std::string &Text, uint8_t Type, unsigned Offset, const uint8_t *Data, size_t Count)
{
    std::vector<uint8_t> Rec = {uint8_t(Count), uint8_t(Offset >> 8), uint8_t(Offset), Type};
    Rec.insert(Rec.end(), Data, Data + Count);
    uint8_t Sum = 0;
    for (uint8_t b : Rec)
        Sum = uint8_t(Sum + b);
    Rec.push_back(uint8_t(-Sum));
    Text += ':';
    for (uint8_t b : Rec) {
        Text += Hex[b >> 4];
        Text += Hex[b & 15];
    }
    Text += "\r\n";
}

// Count bytes from Address on as Intel HEX, 16 bytes a record, an extended
// linear address record (04) wherever the upper 16 bits change.
std::string IntelHexImage(unsigned Address, size_t Count)
{
    std::string Text;
    unsigned Seed = 1;
    unsigned Upper = 0;
    for (size_t Done = 0; Done < Count;) {
        const unsigned At = Address + unsigned(Done);
        if (At >> 16 != Upper) {
            Upper = At >> 16;
            const uint8_t Base[2] = {uint8_t(Upper >> 8), uint8_t(Upper)};
            AppendRecord(Text, 0x04, 0, Base, 2);
        }
        const size_t n = std::min<size_t>({16, Count - Done, 0x10000 - (At & 0xFFFF)});
        uint8_t Data[16];
        for (size_t i = 0; i < n; ++i) {
            Seed = Seed * 1103515245u + 12345u;
            Data[i] = uint8_t(Seed >> 16);
        }
        AppendRecord(Text, 0x00, At & 0xFFFF, Data, n);
        Done += n;
    }
    AppendRecord(Text, 0x01, 0, nullptr, 0);
    return Text;
}

// About TargetBytes of text: 4 KB blocks (addresses wrap within 16 bits), or
// one single block when OneBlock is set.
std::string SizedFile(size_t TargetBytes, bool OneBlock)
{
    std::string Text = Header("sized");
    unsigned Seed = unsigned(TargetBytes);
    // 16 data bytes make a 48-character line (with CR LF).
    const size_t DataBytes = TargetBytes / 3;
    if (OneBlock) {
        AppendBlock(Text, 0x1100, DataBytes, Seed);
    } else {
        unsigned Address = 0x1100;
        for (size_t Done = 0; Done < DataBytes; Done += 4096) {
            AppendBlock(Text, Address, std::min<size_t>(4096, DataBytes - Done), Seed);
            Address = 0x1100 + (Address - 0x1100 + 4096) % 0xE000;
        }
    }
    Text += "q\r\n";
    return Text;
}

// The peak resident size of this process since its exec, in KB (VmHWM: a
// fresh address space's own, unlike ru_maxrss, which keeps the size of the
// parent the child was forked from).
long PeakKb()
{
    std::FILE *f = std::fopen("/proc/self/status", "r");
    if (!f)
        return 0;
    char Line[256];
    long Kb = 0;
    while (std::fgets(Line, sizeof Line, f))
        if (std::sscanf(Line, "VmHWM: %ld kB", &Kb) == 1)
            break;
    std::fclose(f);
    return Kb;
}

// Child side: load once to warm up, then Repeats times; print one result line.
int Child(const char *Path, int Repeats, bool Steady)
{
    if (Steady) {
        ::mallopt(M_MMAP_THRESHOLD, 256 << 20);
        ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
    }
    TMolvarProject p;
    // Intel HEX through the image loader; our format through the model.
    const bool Image = ImageFormatOf(Path) != TImageFormat::Project;
    TImageFault Fault;
    auto Load = [&] {
        if (Image)
            LoadImageFile(Path, p, Fault);
        else
            p.LoadFromFile(Path);
    };
    Load();
    std::vector<double> Micro;
    Micro.reserve(size_t(Repeats));
    for (int i = 0; i < Repeats; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        Load();
        const auto t1 = std::chrono::steady_clock::now();
        Micro.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    std::sort(Micro.begin(), Micro.end());
    long Bytes = 0;
    for (const auto &b : p.Blocks)
        Bytes += b->Size;
    std::printf("%d %d %ld %ld %.1f %.1f\n", p.Complete ? 1 : 0, p.BlockCount(), Bytes, PeakKb(),
                Micro.empty() ? 0.0 : Micro.front(), Micro.empty() ? 0.0 : Micro[Micro.size() / 2]);
    return p.Complete ? 0 : 3;
}

struct TResult {
    bool Ok = false;
    bool Complete = false;
    int Blocks = 0;
    long DataBytes = 0;
    double MinUs = 0, MedianUs = 0;
    long MaxRssKb = 0;
};

// Runs "Self --child Path Repeats" and collects its line and its peak RSS.
TResult Measure(const std::string &Self, const std::string &Path, int Repeats, bool Steady)
{
    TResult r;
    int Pipe[2];
    if (::pipe(Pipe) != 0)
        return r;
    const pid_t Pid = ::fork();
    if (Pid < 0)
        return r;
    if (Pid == 0) {
        ::dup2(Pipe[1], STDOUT_FILENO);
        ::close(Pipe[0]);
        ::close(Pipe[1]);
        const std::string Rep = std::to_string(Repeats);
        ::execl(Self.c_str(), Self.c_str(), "--child", Path.c_str(), Rep.c_str(),
                Steady ? "1" : "0", (char *)nullptr);
        ::_exit(127);
    }
    ::close(Pipe[1]);
    std::string Out;
    char Buf[256];
    ssize_t n;
    while ((n = ::read(Pipe[0], Buf, sizeof Buf)) > 0)
        Out.append(Buf, size_t(n));
    ::close(Pipe[0]);
    int Status = 0;
    struct rusage Usage {};
    if (::wait4(Pid, &Status, 0, &Usage) != Pid || !WIFEXITED(Status))
        return r;
    int Complete = 0;
    if (std::sscanf(Out.c_str(), "%d %d %ld %ld %lf %lf", &Complete, &r.Blocks, &r.DataBytes, &r.MaxRssKb,
                    &r.MinUs, &r.MedianUs) != 6)
        return r;
    r.Complete = Complete != 0;
    r.Ok = true;
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--child") == 0)
        return Child(argv[2], std::atoi(argv[3]), std::strcmp(argv[4], "1") == 0);

    std::error_code Ec;
    std::string Self = fs::read_symlink("/proc/self/exe", Ec).string();
    if (Ec)
        Self = argv[0];

    char Template[] = "/tmp/bench_load.XXXXXX";
    if (!::mkdtemp(Template)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path Dir = Template;

    struct TCase {
        const char *Label;
        std::string Text;
        const char *Extension = ".txt";
    };
    std::vector<TCase> Cases;
    Cases.push_back({"baseline (q only)", "q\r\n"});
    Cases.push_back({"60 KB text", SizedFile(60 * 1024, false)});
    Cases.push_back({"60 KB flash image", FlashImage()});
    Cases.push_back({"250 KB text", SizedFile(250 * 1024, false)});
    Cases.push_back({"500 KB text", SizedFile(500 * 1024, false)});
    Cases.push_back({"1 MB text", SizedFile(1024 * 1024, false)});
    Cases.push_back({"1 MB one block", SizedFile(1024 * 1024, true)});
    Cases.push_back({"60 KB Intel HEX", IntelHexImage(0x1100, 0x10000 - 0x1100), ".hex"});
    // The main flash of a 128 KB part of the newer loaders, 4400..243FF.
    Cases.push_back({"128 KB HEX 20-bit", IntelHexImage(0x4400, 0x20000), ".hex"});

    std::printf("%-18s %8s %6s %8s | %9s %9s %7s %5s | %9s %7s %5s | %8s %7s\n", "file", "size KB",
                "blocks", "data B", "min ms", "median ms", "us/KB", "x", "median ms", "us/KB", "x",
                "peak KB", "+KB");
    std::printf("%-18s %8s %6s %8s | %-35s | %-23s |\n", "", "", "", "", "allocator as it comes",
                "steady heap");
    double RefUsPerKb[2] = {0, 0};
    long BaseRss = 0;
    int Failures = 0;
    // The files are written first and their texts let go: a child starts as
    // a copy of this process, and its peak size counts what it held then.
    std::vector<size_t> Sizes;
    for (size_t i = 0; i < Cases.size(); ++i) {
        const fs::path Path = Dir / ("case" + std::to_string(i) + Cases[i].Extension);
        std::ofstream f(Path, std::ios::binary);
        f.write(Cases[i].Text.data(), std::streamsize(Cases[i].Text.size()));
        Sizes.push_back(Cases[i].Text.size());
        std::string().swap(Cases[i].Text);
    }
    ::malloc_trim(0);
    for (size_t i = 0; i < Cases.size(); ++i) {
        const fs::path Path = Dir / ("case" + std::to_string(i) + Cases[i].Extension);
        const double Kb = double(Sizes[i]) / 1024.0;
        // About 20 MB of text per file, at least 10 loads.
        const int Repeats = std::max(10, int(20.0 * 1024 / std::max(Kb, 1.0)));
        const TResult r = Measure(Self, Path.string(), Repeats, false);
        const TResult s = Measure(Self, Path.string(), Repeats, true);
        if (!r.Ok || !r.Complete || !s.Ok || !s.Complete) {
            std::printf("%-18s FAILED (child did not report a complete load)\n", Cases[i].Label);
            ++Failures;
            continue;
        }
        if (i == 0)
            BaseRss = r.MaxRssKb;
        const double UsPerKb[2] = {i == 0 ? 0 : r.MedianUs / Kb, i == 0 ? 0 : s.MedianUs / Kb};
        if (i == 1) {
            RefUsPerKb[0] = UsPerKb[0];
            RefUsPerKb[1] = UsPerKb[1];
        }
        auto Ratio = [&](int k) { return RefUsPerKb[k] > 0 ? UsPerKb[k] / RefUsPerKb[k] : 0.0; };
        std::printf("%-18s %8.1f %6d %8ld | %9.3f %9.3f %7.2f %5.2f | %9.3f %7.2f %5.2f | %8ld %7ld\n",
                    Cases[i].Label, Kb, r.Blocks, r.DataBytes, r.MinUs / 1000.0, r.MedianUs / 1000.0,
                    UsPerKb[0], Ratio(0), s.MedianUs / 1000.0, UsPerKb[1], Ratio(1), r.MaxRssKb,
                    r.MaxRssKb - BaseRss);
    }
    std::printf("x: time per KB relative to the 60 KB text file (1.00 everywhere = linear cost)\n"
                "peak KB: VmHWM of the child that loaded the file (allocator as it comes);\n"
                "+KB: above the baseline child that loaded a file holding only \"q\"\n");

    fs::remove_all(Dir, Ec);
    return Failures == 0 ? 0 : 1;
}
