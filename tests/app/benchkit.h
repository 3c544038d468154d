#pragma once
// The bench core's fixture: simulated boards on pseudo-terminals (each
// "COM n" mapped to one by [Ports]), a program folder with settings.ini and
// the project, and a view that queues what the core posts until the test
// drains it.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "benchcore.h"
#include "bsl5sim.h"
#include "bslsim.h"
#include "prjimage.h"
#include "testkit.h"

namespace benchkit {


// A board of a row.
enum class TSim : int {
    Rom,          // ROM loader 1.61: passes
    Newer,        // the newer family's flash part: passes (Family=auto)
    Silent,       // no loader answers
    NotBlank,     // 1.61 with a cell stuck at 00: never blank after its erases
    BadWrite,     // 1.50 (no erase check) with a cell stuck at 00: the read-back differs
    NoPort,       // the port's device does not exist
    Slow,         // 1.61, paced at 9600 with slow replies (aborted in time)
};

struct TExpect {
    TSim Sim;
    TBenchVerdict Verdict;
    TBslStep Step;       // where it failed (None when it passed)
    TBslFailure Failure;
};
using TRow = std::vector<TExpect>;

// A view that queues what the core posts until the test drains it, as a
// window's event loop would.
struct TQueueView : TBenchView {
    std::mutex Lock;
    std::deque<std::function<void()>> Queue;
    std::thread::id Thread = std::this_thread::get_id();
    bool RunningShown = false;
    std::vector<int> MaxPerMille;   // per tile, the highest progress shown while running

    void Post(std::function<void()> Call) override
    {
        std::lock_guard<std::mutex> G(Lock);
        Queue.push_back(std::move(Call));
    }
    bool OnWindowThread() const override { return std::this_thread::get_id() == Thread; }
    void TilesChanged() override {}
    void TileChanged(size_t) override {}
    // What a window draws: the tally, redrawn whenever the core tells the
    // view something (Tally set), and the refusals of waited-for starts.
    std::function<std::string()> Tally;
    std::string TallyShown;
    std::vector<std::string> Refusals;
    void BenchRunning(bool Running) override
    {
        RunningShown = Running;
        if (Tally)
            TallyShown = Tally();
    }
    void StartRefused(const std::string &Reason) override
    {
        RunningShown = false;
        Refusals.push_back(Reason);
        if (Tally)
            TallyShown = Tally();
    }
    // Runs the first queued call; false when none waits.
    bool RunOne()
    {
        std::function<void()> Call;
        {
            std::lock_guard<std::mutex> G(Lock);
            if (Queue.empty())
                return false;
            Call = std::move(Queue.front());
            Queue.pop_front();
        }
        Call();
        return true;
    }
    void Drain()
    {
        for (;;) {
            std::function<void()> Call;
            {
                std::lock_guard<std::mutex> G(Lock);
                if (Queue.empty())
                    return;
                Call = std::move(Queue.front());
                Queue.pop_front();
            }
            Call();
        }
    }
};

inline const std::vector<uint8_t> Code = testkit::Pattern(96, 5);
inline const std::vector<uint8_t> Vectors = testkit::Pattern(32, 9);
constexpr uint32_t CodeAt = 0xF000, VectorsAt = 0xFFE0, StuckCell = 0xF010;

// The boards of a row, each on its own pseudo-terminal.
struct TBench {
    std::vector<std::unique_ptr<bslsim::SimChip>> Chips;
    std::vector<std::unique_ptr<bslsim::PtyTarget>> Ptys;
    std::vector<std::string> Devices;

    explicit TBench(const TRow &Row)
    {
        for (const TExpect &E : Row) {
            bslsim::PtyTarget::Options Opt;
            std::unique_ptr<bslsim::SimChip> Chip;
            if (E.Sim == TSim::Newer) {
                auto T = std::make_unique<bslsim::Bsl5Target>(bslsim::Bsl5Target::Part::Flash);
                T->SetStartInLoader(true);
                Opt.ReenterMs = 100;
                Chip = std::move(T);
            } else {
                auto T = std::make_unique<bslsim::BslTarget>();
                T->SetStartInLoader(E.Sim != TSim::Silent);
                T->SetVersion(0x01, E.Sim == TSim::BadWrite ? 0x50 : 0x61);
                if (E.Sim == TSim::NotBlank || E.Sim == TSim::BadWrite)
                    T->SetBadCell(StuckCell, 0x00);
                if (E.Sim == TSim::Slow) {
                    Opt.Paced = true;
                    Opt.ReplyDelayMs = 300;
                }
                Chip = std::move(T);
            }
            if (E.Sim == TSim::NoPort) {
                Devices.push_back("/nonexistent/ttyBench");
                Chips.push_back(std::move(Chip));
                Ptys.push_back(nullptr);
                continue;
            }
            Ptys.push_back(std::make_unique<bslsim::PtyTarget>(Chip.get(), Opt));
            Devices.push_back(Ptys.back()->SlavePath());
            Chips.push_back(std::move(Chip));
        }
    }
    // The bytes the chip of board i holds at Address.
    std::vector<uint8_t> Memory(size_t i, uint32_t Address, size_t Count) const
    {
        if (auto *R = dynamic_cast<bslsim::BslTarget *>(Chips[i].get()))
            return R->Memory(Address, Count);
        return dynamic_cast<bslsim::Bsl5Target *>(Chips[i].get())->Memory(Address, Count);
    }
};

// A program folder: settings.ini with the boards on "COM 2", "COM 4", ...
// (every other port, so that the tiles follow the port numbers, not the
// order of ticking), the project in projects/, and Extra appended.
struct TFolder {
    QTemporaryDir Dir;
    std::string AppDir, Projects;

    TFolder(const TBench &B, const QByteArray &Bsl, const QByteArray &Extra)
    {
        AppDir = Dir.path().toStdString() + "/";
        Projects = AppDir + "projects/";
        QDir().mkpath(QString::fromStdString(Projects));
        QByteArray Ini = "[Ports]\r\n";
        for (size_t i = 0; i < B.Devices.size(); ++i)
            Ini += "COM" + QByteArray::number(2 * int(i) + 2) + "=" + QByteArray::fromStdString(B.Devices[i]) + "\r\n";
        Ini += "[Bsl]\r\nRetries=0\r\n" + Bsl + Extra;
        QFile F(Dir.filePath("settings.ini"));
        QVERIFY(F.open(QIODevice::WriteOnly));
        F.write(Ini);
        F.close();
        TMolvarProject P;
        P.Name = "bench";
        P.Blocks.push_back(MakeBlock(CodeAt, Code.data(), Code.size()));
        P.Blocks.push_back(MakeBlock(VectorsAt, Vectors.data(), Vectors.size()));
        std::string Error;
        QVERIFY2(SaveProjectFile(P, Projects + "fw.txt", Error), Error.c_str());
    }
    std::string Path(const char *Name) const { return AppDir + Name; }
};

// Runs the core's run to its end, draining the view.
inline bool WaitDone(TQueueView &V, TBenchCore &C, int CeilingMs = 120000)
{
    QElapsedTimer T;
    T.start();
    for (;;) {
        V.Drain();
        if (!C.Running())
            return true;
        if (T.elapsed() > CeilingMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Runs the view's queue, a call at a time, until the start has its answer
// from the database (the phase is no longer Connecting): the calls queued
// after it (the boards' ends) still wait. False past CeilingMs.
inline bool WaitConnected(TQueueView &V, TBenchCore &C, int CeilingMs = 120000)
{
    QElapsedTimer T;
    T.start();
    for (;;) {
        while (C.Phase() == TBenchPhase::Connecting && V.RunOne()) {
        }
        if (C.Phase() != TBenchPhase::Connecting)
            return true;
        if (T.elapsed() > CeilingMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

inline QByteArray ReadAll(const std::string &Path)
{
    QFile F(QString::fromStdString(Path));
    return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

}  // namespace benchkit

Q_DECLARE_METATYPE(benchkit::TRow)
