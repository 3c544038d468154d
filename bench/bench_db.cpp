// The production line's database against the file counter, on a throwaway
// local PostgreSQL server (tests/db/pgserver.sh, fsync on) through ODBC:
//  1. serial ranges taken per second by 16 stations at once, each its own
//     connection, each range one transaction (the counter row locked by its
//     update, the range recorded);
//  2. the added time per board of a production run: a gang of 4 boards'
//     range taken and its 4 records written (journal file, then the rows),
//     against the file counter's Take under its lock and the JSON Lines
//     report's append (goal: under 5 ms a board).
// The boards' own programming is the same in both and left out.
// 'bench_db SECONDS' runs each part for that long (default 5).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "boardreport.h"
#include "isotime.h"
#include "proddb.h"
#include "serialcounter.h"

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr int Stations = 16;
constexpr uint32_t Gang = 4;

std::string Conn, Db;

bool Shell(const std::string &Cmd)
{
    return std::system(Cmd.c_str()) == 0;
}

std::string Read(const std::string &Path, const std::string &Key)
{
    std::ifstream F(Path);
    std::string L;
    while (std::getline(F, L))
        if (L.rfind(Key + "=", 0) == 0)
            return L.substr(Key.size() + 1);
    return {};
}

std::vector<TBoardRecord> Boards(uint64_t First)
{
    std::vector<TBoardRecord> B(Gang);
    for (uint32_t i = 0; i < Gang; ++i) {
        B[i].Time = B[i].EndTime = IsoTime(std::chrono::system_clock::now());
        B[i].Port = "/dev/ttyUSB" + std::to_string(i);
        B[i].Ok = true;
        B[i].Serial = First + i;
        B[i].LoaderVersion = "01.61";
        B[i].LoaderFamily = "rom";
        B[i].Summary = "Ok. serial " + std::to_string(First + i);
    }
    return B;
}

}  // namespace

int main(int argc, char **argv)
{
    const double Seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    const std::string State = std::string(MOLVAR_PG_STATE) + "-bench";
    // A server that syncs every commit to the disk, as a line's server does.
    if (!Shell("MOLVAR_PG_FSYNC=on bash '" MOLVAR_PG_SCRIPT "' start '" + State + "'")) {
        std::fprintf(stderr, "bench_db: the server did not start\n");
        return 1;
    }
    Conn = "Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=" + Read(State + "/conn", "port")
           + ";Database=postgres;Uid=molvar;Pwd=" + Read(State + "/conn", "password");
    int Status = 0;
    {
        TProdDb Setup;
        std::string Error;
        if (!Setup.Open(Conn, Error)) {
            std::fprintf(stderr, "bench_db: %s\n", Error.c_str());
            Shell("bash '" MOLVAR_PG_SCRIPT "' stop '" + State + "'");
            return 1;
        }
    }

    // 1. Ranges per second, 16 stations.
    std::atomic<long> Ranges{0};
    std::atomic<bool> Stop{false}, Failed{false};
    std::vector<std::thread> T;
    const auto Start = Clock::now();
    for (int s = 0; s < Stations; ++s)
        T.emplace_back([&, s] {
            TProdDb P;
            std::string Error;
            if (!P.Open(Conn, Error)) {
                Failed = true;
                return;
            }
            while (!Stop) {
                uint64_t First = 0;
                if (!P.TakeSerials("bench", "station-" + std::to_string(s), Gang, 4294967294u, First, Error)) {
                    std::fprintf(stderr, "bench_db: %s\n", Error.c_str());
                    Failed = true;
                    return;
                }
                ++Ranges;
            }
        });
    std::this_thread::sleep_for(std::chrono::duration<double>(Seconds));
    Stop = true;
    for (std::thread &t : T)
        t.join();
    const double Took = std::chrono::duration<double>(Clock::now() - Start).count();
    std::printf("%d stations: %ld ranges of %u in %.2f s: %.0f ranges per second\n", Stations, Ranges.load(), Gang,
                Took, double(Ranges.load()) / Took);

    // 2. One station's run of 4 boards: the database against the files.
    const fs::path Dir = fs::temp_directory_path() / ("bench_db_" + std::to_string(::getpid()));
    fs::create_directories(Dir);
    TRunRecord Run;
    Run.Host = "bench";
    Run.Command = {"program", "fw.txt"};
    Run.ImagePath = "fw.txt";
    Run.Sha256 = std::string(64, '0');
    double FilePerBoard = 0, DbPerBoard = 0;
    {
        std::ofstream((Dir / "counter.txt").string()) << "1\n";
        TSerialCounter Counter((Dir / "counter.txt").string());
        std::string Error;
        long n = 0;
        const auto S = Clock::now();
        while (Status == 0 && std::chrono::duration<double>(Clock::now() - S).count() < Seconds) {
            // A run opens the report, takes its range, appends its lines.
            TReportFile Report;
            if (!Report.Open((Dir / "report.jsonl").string(), Error)) {
                std::fprintf(stderr, "bench_db: %s\n", Error.c_str());
                Status = 1;
                break;
            }
            uint64_t First = 0;
            std::vector<std::string> Lines;
            if (!Counter.Take(Gang, 4294967294u, First, Error)) {
                std::fprintf(stderr, "bench_db: %s\n", Error.c_str());
                Status = 1;
                break;
            }
            for (const TBoardRecord &B : Boards(First))
                Lines.push_back(ReportLine(Run, B));
            if (!Report.Append(Lines, Error)) {
                std::fprintf(stderr, "bench_db: %s\n", Error.c_str());
                Status = 1;
            }
            ++n;
        }
        FilePerBoard = std::chrono::duration<double, std::milli>(Clock::now() - S).count() / double(n * Gang);
    }
    {
        TProdDb P;
        std::string Error;
        P.Open(Conn, Error);
        TDbJournal Journal((Dir / "journal").string());
        TDbSerialSource Serials(P, "bench-run", "station-0");
        TDbRecordSink Sink(P, Journal, "station-0", "bench-run");
        long n = 0;
        const auto S = Clock::now();
        while (Status == 0 && std::chrono::duration<double>(Clock::now() - S).count() < Seconds) {
            uint64_t First = 0;
            if (!Serials.Check(Gang, 4294967294u, Error) || !Serials.Take(Gang, 4294967294u, First, Error)
                || Sink.Write(Run, Boards(First), Error) != TSinkResult::Written) {
                std::fprintf(stderr, "bench_db: %s\n", Error.c_str());
                Status = 1;
                break;
            }
            ++n;
        }
        DbPerBoard = std::chrono::duration<double, std::milli>(Clock::now() - S).count() / double(n * Gang);
    }
    std::printf("a run of %u boards: file counter and report %.3f ms a board, database %.3f ms a board: "
                "%.3f ms added a board (goal: under 5 ms)\n",
                Gang, FilePerBoard, DbPerBoard, DbPerBoard - FilePerBoard);
    fs::remove_all(Dir);
    Shell("bash '" MOLVAR_PG_SCRIPT "' stop '" + State + "'");
    return Status || Failed ? 1 : 0;
}
