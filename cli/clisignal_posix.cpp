// Interruption on POSIX: SIGINT, SIGTERM and SIGHUP (the terminal or the ssh
// session that ran the program closed), through a pipe to a watcher thread
// (a signal handler may do no more than write to a pipe).

#include "clisignal.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <thread>
#include <unistd.h>

namespace {

int InterruptPipeWrite = -1;

extern "C" void OnInterruptSignal(int)
{
    const int SavedErrno = errno;
    const char c = 'i';
    if (InterruptPipeWrite >= 0)
        (void)!::write(InterruptPipeWrite, &c, 1);
    errno = SavedErrno;
}

// The signals that stop the runs.
constexpr int Signals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t SignalCount = std::size(Signals);

void SetHandler(void (*Handler)(int), struct sigaction *Old)
{
    struct sigaction Sa {};
    Sa.sa_handler = Handler;
    sigemptyset(&Sa.sa_mask);
    for (size_t i = 0; i < SignalCount; ++i)
        ::sigaction(Signals[i], &Sa, Old ? &Old[i] : nullptr);
}

}  // namespace

struct TInterruptWatch::TPlatform {
    int Pipe[2] = {-1, -1};
    std::thread Thread;
    struct sigaction Old[SignalCount] {};
};

TInterruptWatch::TInterruptWatch(TCliConsole *&Console) : FConsole(Console), FPlatform(std::make_unique<TPlatform>())
{
    TPlatform &P = *FPlatform;
    if (::pipe(P.Pipe) != 0) {
        P.Pipe[0] = P.Pipe[1] = -1;
        return;
    }
    ::fcntl(P.Pipe[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(P.Pipe[1], F_SETFD, FD_CLOEXEC);
    InterruptPipeWrite = P.Pipe[1];
    SetHandler(OnInterruptSignal, P.Old);
    P.Thread = std::thread([this] {
        char c = 0;
        for (;;) {
            const ssize_t n = ::read(FPlatform->Pipe[0], &c, 1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || c == 'q')
                return;
            if (!Interrupt())
                continue;
            // A second signal ends the program at once.
            SetHandler(SIG_DFL, nullptr);
            Note();
        }
    });
}

TInterruptWatch::~TInterruptWatch()
{
    TPlatform &P = *FPlatform;
    if (P.Pipe[1] < 0)
        return;
    for (size_t i = 0; i < SignalCount; ++i)
        ::sigaction(Signals[i], &P.Old[i], nullptr);
    const char c = 'q';
    (void)!::write(P.Pipe[1], &c, 1);
    P.Thread.join();
    InterruptPipeWrite = -1;
    ::close(P.Pipe[0]);
    ::close(P.Pipe[1]);
}
