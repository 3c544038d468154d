#pragma once
// A port fixture for engine tests, whose answers the test scripts: the sync
// is answered with SyncAnswer (nothing when negative), and every frame written queues the next scripted
// reply (nothing when none is left). Reads take from the queue as a driver
// would: up to len bytes, fewer when fewer are there, 0 when it is empty. A
// flush empties it. Every call is recorded as a line ("flush 0", "putch 128",
// "getch", "write", "read 1", "timeouts 50 50", "RTS 1", "sleep 1000" ...).
#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "sio_api.h"

class ReplyPort : public TSioApi
{
public:
    std::vector<std::string> Calls;
    std::vector<std::vector<uint8_t>> Written;
    std::deque<std::vector<uint8_t>> Replies;
    std::vector<uint8_t> Pending;   // answered, not yet read
    int SyncAnswer = 0x90;
    int OpenResult = 0, IoctlResult = 0, TimeoutsResult = 0;
    // When set, a reply arrives in pieces of at most this many bytes per read.
    int Trickle = 0;
    // Runs after each frame is written (e.g. to ask for an abort).
    std::function<void()> OnWrite;

    int sio_open(int p) override { return Log("open", p), OpenResult; }
    int sio_close(int p) override { return Log("close", p), 0; }
    int sio_ioctl(int, int b, int m) override
    {
        Calls.push_back("ioctl " + std::to_string(b) + " " + std::to_string(m));
        return IoctlResult;
    }
    int sio_SetReadTimeouts(int, unsigned long t, unsigned long i) override
    {
        Calls.push_back("timeouts " + std::to_string(t) + " " + std::to_string(i));
        return TimeoutsResult;
    }
    int sio_flush(int, int f) override
    {
        if (f != 1)
            Pending.clear();
        return Log("flush", f), 0;
    }
    int sio_putch(int, int c) override { return Log("putch", c), 0; }
    int sio_getch(int) override { return Calls.push_back("getch"), SyncAnswer >= 0 ? SyncAnswer : -4; }
    int sio_write(int, const char *b, int n) override
    {
        Calls.push_back("write");
        Written.emplace_back(reinterpret_cast<const uint8_t *>(b), reinterpret_cast<const uint8_t *>(b) + n);
        if (!Replies.empty()) {
            Pending.insert(Pending.end(), Replies.front().begin(), Replies.front().end());
            Replies.pop_front();
        }
        if (OnWrite)
            OnWrite();
        return n;
    }
    int sio_read(int, char *b, int n) override
    {
        Calls.push_back("read " + std::to_string(n));
        int Count = std::min<int>(n, static_cast<int>(Pending.size()));
        if (Trickle > 0)
            Count = std::min(Count, Trickle);
        std::copy_n(Pending.begin(), Count, b);
        Pending.erase(Pending.begin(), Pending.begin() + Count);
        return Count;
    }
    int sio_RTS(int, int m) override { return Log("RTS", m), 0; }
    int sio_DTR(int, int m) override { return Log("DTR", m), 0; }

private:
    void Log(const char *What, int V) { Calls.push_back(std::string(What) + " " + std::to_string(V)); }
};
