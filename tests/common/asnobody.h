#pragma once
// File permissions do not hold for root, and CI runs the tests as root: a
// case about a file or folder the user may not read or write runs its call in
// a child process that has given up root for the unprivileged user "nobody".

#include <functional>
#include <optional>
#include <string>

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testkit {

constexpr uid_t NobodyId = 65534;   // "nobody" and "nogroup" on Debian

// Runs Call as "nobody" in a child process and returns what it returned; null
// when the child could not give up root or did not end normally. Called by a
// user other than root, Call runs as that user, in a child all the same.
inline std::optional<std::string> RunAsNobody(const std::function<std::string()> &Call)
{
    int Pipe[2];
    if (::pipe(Pipe) != 0)
        return std::nullopt;
    const pid_t Child = ::fork();
    if (Child < 0) {
        ::close(Pipe[0]);
        ::close(Pipe[1]);
        return std::nullopt;
    }
    if (Child == 0) {
        ::close(Pipe[0]);
        if (::geteuid() == 0
            && (::setgroups(0, nullptr) != 0 || ::setgid(NobodyId) != 0 || ::setuid(NobodyId) != 0))
            ::_exit(2);
        const std::string Out = Call();
        size_t Done = 0;
        while (Done < Out.size()) {
            const ssize_t n = ::write(Pipe[1], Out.data() + Done, Out.size() - Done);
            if (n <= 0)
                ::_exit(3);
            Done += size_t(n);
        }
        ::_exit(0);
    }
    ::close(Pipe[1]);
    std::string Out;
    char Buf[4096];
    ssize_t n;
    while ((n = ::read(Pipe[0], Buf, sizeof Buf)) > 0)
        Out.append(Buf, size_t(n));
    ::close(Pipe[0]);
    int Status = 0;
    if (::waitpid(Child, &Status, 0) != Child || !WIFEXITED(Status) || WEXITSTATUS(Status) != 0)
        return std::nullopt;
    return Out;
}

}  // namespace testkit
