// Interruption on Windows: Ctrl-C and Ctrl-Break through a console control
// handler. The system runs the handler on a thread of its own, so it aborts
// the engines itself; no watcher thread is needed.

#include "clisignal.h"

#include "winapi.h"

#include "clirun.h"

struct TInterruptWatch::TPlatform {
    static TInterruptWatch *Active;   // set while a watch is installed
    static std::mutex ActiveMutex;

    static BOOL WINAPI OnConsoleControl(DWORD Event)
    {
        if (Event != CTRL_C_EVENT && Event != CTRL_BREAK_EVENT)
            return FALSE;   // closing the console, log-off, shut-down: the system's way
        std::lock_guard<std::mutex> Lock(ActiveMutex);
        if (!Active)
            return FALSE;
        if (!Active->Interrupt())
            ::TerminateProcess(::GetCurrentProcess(), exAborted);
        Active->Note();
        return TRUE;
    }
};

TInterruptWatch *TInterruptWatch::TPlatform::Active = nullptr;
std::mutex TInterruptWatch::TPlatform::ActiveMutex;

TInterruptWatch::TInterruptWatch(TCliConsole *&Console) : FConsole(Console), FPlatform(std::make_unique<TPlatform>())
{
    {
        std::lock_guard<std::mutex> Lock(TPlatform::ActiveMutex);
        TPlatform::Active = this;
    }
    ::SetConsoleCtrlHandler(TPlatform::OnConsoleControl, TRUE);
}

TInterruptWatch::~TInterruptWatch()
{
    ::SetConsoleCtrlHandler(TPlatform::OnConsoleControl, FALSE);
    std::lock_guard<std::mutex> Lock(TPlatform::ActiveMutex);
    TPlatform::Active = nullptr;
}
