// Where the programs keep their files. See appdirs.h.

#include "appdirs.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// Set by the build from the install layout (bin and share folders).
#ifndef MOLVAR_SAMPLES_FROM_BINDIR
#define MOLVAR_SAMPLES_FROM_BINDIR "../share/molvar_bsl/projects"
#endif

namespace appdirs {

namespace {

// The folder name under the XDG base folders.
const char *const AppFolder = "molvar_bsl";

std::string WithSlash(std::string Dir)
{
    if (Dir.empty() || Dir.back() != '/')
        Dir += '/';
    return Dir;
}

TAppDirs PortableIn(const std::string &ProgramDir)
{
    TAppDirs D;
    D.Portable = true;
    // No folder known: the current one, as a relative path.
    D.ConfigDir = ProgramDir.empty() ? std::string() : WithSlash(ProgramDir);
    D.ProjectsDir = D.ConfigDir + "projects/";
    return D;
}

#ifndef _WIN32

bool Exists(const std::string &Path)
{
    struct stat St;
    return ::stat(Path.c_str(), &St) == 0;
}

bool IsDir(const std::string &Path)
{
    struct stat St;
    return ::stat(Path.c_str(), &St) == 0 && S_ISDIR(St.st_mode);
}

std::string SystemReason(int Errno)
{
    return std::strerror(Errno);
}

// Makes Dir and every missing folder above it with mode 0700. Made is set
// when Dir itself was made by this call (not when it was there already).
bool MakeFolders(const std::string &Dir, bool &Made, std::string &Error)
{
    Made = false;
    std::string Path;
    size_t Pos = 0;
    while (Pos < Dir.size()) {
        const size_t Next = Dir.find('/', Pos + 1);
        Path = Dir.substr(0, Next == std::string::npos ? Dir.size() : Next);
        Pos = Next == std::string::npos ? Dir.size() : Next;
        if (Path.empty() || Path == "/")
            continue;
        if (::mkdir(Path.c_str(), 0700) == 0) {
            Made = Pos >= Dir.size() || Dir.find_first_not_of('/', Pos) == std::string::npos;
            continue;
        }
        const int Err = errno;
        if (Err == EEXIST && IsDir(Path))
            continue;
        Error = Path + ": " + SystemReason(Err == EEXIST ? ENOTDIR : Err);
        return false;
    }
    return true;
}

// Copies the regular file From to To, which must not exist yet.
bool CopyFile(const std::string &From, const std::string &To, std::string &Error)
{
    const int In = ::open(From.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (In < 0) {
        Error = From + ": " + SystemReason(errno);
        return false;
    }
    struct stat St;
    if (::fstat(In, &St) != 0 || !S_ISREG(St.st_mode)) {
        ::close(In);
        return true;  // not a regular file after all: not a sample
    }
    const int Out = ::open(To.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (Out < 0) {
        Error = To + ": " + SystemReason(errno);
        ::close(In);
        return false;
    }
    char Buf[65536];
    bool Ok = true;
    for (;;) {
        const ssize_t N = ::read(In, Buf, sizeof Buf);
        if (N == 0)
            break;
        if (N < 0) {
            if (errno == EINTR)
                continue;
            Error = From + ": " + SystemReason(errno);
            Ok = false;
            break;
        }
        for (ssize_t Done = 0; Done < N;) {
            const ssize_t W = ::write(Out, Buf + Done, size_t(N - Done));
            if (W < 0 && errno == EINTR)
                continue;
            if (W <= 0) {
                Error = To + ": " + SystemReason(W < 0 ? errno : EIO);
                Ok = false;
                break;
            }
            Done += W;
        }
        if (!Ok)
            break;
    }
    ::close(In);
    if (::close(Out) != 0 && Ok) {
        Error = To + ": " + SystemReason(errno);
        Ok = false;
    }
    if (!Ok)
        ::unlink(To.c_str());  // no half sample
    return Ok;
}

#endif  // !_WIN32

}  // namespace

std::string InstalledSamplesFromProgramDir()
{
    return MOLVAR_SAMPLES_FROM_BINDIR;
}

TEnvironment ProcessEnvironment()
{
    TEnvironment Env;
#ifndef _WIN32
    auto Var = [](const char *Name) {
        const char *V = std::getenv(Name);
        return std::string(V ? V : "");
    };
    Env.Home = Var("HOME");
    Env.XdgConfigHome = Var("XDG_CONFIG_HOME");
    Env.XdgDataHome = Var("XDG_DATA_HOME");
    if (Env.Home.empty())
        if (const struct passwd *Pw = ::getpwuid(::getuid()); Pw && Pw->pw_dir)
            Env.Home = Pw->pw_dir;
#endif
    return Env;
}

TAppDirs Resolve(const std::string &ProgramDir, const TEnvironment &Env)
{
#ifdef _WIN32
    (void)Env;
    return PortableIn(ProgramDir);
#else
    if (ProgramDir.empty())
        return PortableIn(ProgramDir);
    const std::string Dir = WithSlash(ProgramDir);
    if (Exists(Dir + "settings.ini") || Exists(Dir + "projects"))
        return PortableIn(Dir);
    const std::string Samples = Dir + InstalledSamplesFromProgramDir();
    const bool Installed = IsDir(Samples);
    if (!Installed && ::access(Dir.c_str(), W_OK) == 0)
        return PortableIn(Dir);

    auto Absolute = [](const std::string &P) { return !P.empty() && P[0] == '/'; };
    std::string ConfigHome = Env.XdgConfigHome, DataHome = Env.XdgDataHome;
    if (!Absolute(ConfigHome) || !Absolute(DataHome)) {
        if (!Absolute(Env.Home))
            return PortableIn(Dir);  // nowhere else to go
        if (!Absolute(ConfigHome))
            ConfigHome = WithSlash(Env.Home) + ".config";
        if (!Absolute(DataHome))
            DataHome = WithSlash(Env.Home) + ".local/share";
    }
    TAppDirs D;
    D.Portable = false;
    D.ConfigDir = WithSlash(ConfigHome) + AppFolder + "/";
    D.ProjectsDir = WithSlash(DataHome) + AppFolder + "/projects/";
    if (Installed)
        D.SamplesDir = WithSlash(Samples);
    return D;
#endif
}

bool Prepare(const TAppDirs &Dirs, std::string &Error)
{
    Error.clear();
#ifdef _WIN32
    (void)Dirs;
    return true;
#else
    if (Dirs.Portable)
        return true;
    // The projects folder is made even when the settings folder cannot be:
    // the projects can then still be listed and programmed.
    bool Made = false;
    bool Ok = MakeFolders(Dirs.ConfigDir, Made, Error);
    std::string Why;
    if (!MakeFolders(Dirs.ProjectsDir, Made, Why)) {
        if (Ok)
            Error = Why;
        return false;
    }
    if (!Made || Dirs.SamplesDir.empty())
        return Ok;
    DIR *D = ::opendir(Dirs.SamplesDir.c_str());
    if (!D) {
        if (Ok)
            Error = Dirs.SamplesDir + ": " + SystemReason(errno);
        return false;
    }
    while (const struct dirent *E = ::readdir(D)) {
        const std::string Name = E->d_name;
        if (Name.empty() || Name[0] == '.')
            continue;
        if (!CopyFile(Dirs.SamplesDir + Name, Dirs.ProjectsDir + Name, Why) && Ok) {
            Error = Why;  // the first failure is told; the other samples are still copied
            Ok = false;
        }
    }
    ::closedir(D);
    return Ok;
#endif
}

}  // namespace appdirs
