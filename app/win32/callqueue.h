#pragma once
// Calls the core makes on other threads, run on a window's thread: Post
// queues one and posts a message to the window, whose handler for that
// message calls Drain.

#include "winapi.h"

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace mainwin {

class TCallQueue
{
public:
    // Queues Call and posts Msg to Hwnd so that its thread drains the queue.
    // Any thread.
    void Post(HWND Hwnd, UINT Msg, std::function<void()> Call)
    {
        {
            std::lock_guard<std::mutex> Lock(FLock);
            FCalls.push_back(std::move(Call));
        }
        ::PostMessageW(Hwnd, Msg, 0, 0);
    }

    // Runs the queued calls in their order, those queued meanwhile too; the
    // lock is not held while a call runs. The window's thread.
    void Drain()
    {
        for (;;) {
            std::function<void()> Call;
            {
                std::lock_guard<std::mutex> Lock(FLock);
                if (FCalls.empty())
                    return;
                Call = std::move(FCalls.front());
                FCalls.pop_front();
            }
            Call();
        }
    }

private:
    std::mutex FLock;
    std::deque<std::function<void()>> FCalls;
};

}  // namespace mainwin
