#pragma once
// Running molvar_bsl_cli as a process against simulated boards on
// pseudo-terminals: the board, the run and its output. The one runner of
// every command-line test (tst_cli, tst_cliprod, tst_cli5).
#include <memory>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>
#include <QtTest>

#include "bsl5sim.h"
#include "bslsim.h"
#include "prjimage.h"

namespace clirunner {

inline const QString Cli = QStringLiteral(MOLVAR_CLI_PATH);

// The loader patch of the simulated old loader: 64 bytes run from 0220.
inline std::vector<uint8_t> PatchBytes()
{
    std::vector<uint8_t> P(64);
    for (size_t i = 0; i < P.size(); ++i)
        P[i] = uint8_t(0x40 + i);
    return P;
}

// A simulated board on a pseudo-terminal.
struct TSimBoard {
    bslsim::BslTarget Target;
    std::unique_ptr<bslsim::PtyTarget> Pty;

    explicit TSimBoard(uint8_t VersionLo = 0x61, bslsim::PtyTarget::Options Opt = {})
    {
        Target.SetStartInLoader(true);
        Target.SetVersion(0x01, VersionLo);
        Target.SetExpectedPatch(PatchBytes());
        Pty = std::make_unique<bslsim::PtyTarget>(&Target, Opt);
    }
    QString Path() const { return QString::fromStdString(Pty->SlavePath()); }
};

// A simulated board of the newer loader family on a pseudo-terminal. A
// pseudo-terminal has no control lines: a chip that resets itself out of its
// loader (an FRAM part's erase) is started in it again by the adapter after
// 100 ms, within the settle time of the program's own entry (250 ms).
struct TSim5Board {
    bslsim::Bsl5Target Target;
    std::unique_ptr<bslsim::PtyTarget> Pty;

    explicit TSim5Board(bslsim::Bsl5Target::Part Part = bslsim::Bsl5Target::Part::Flash,
                        bslsim::PtyTarget::Options Opt = {})
        : Target(Part)
    {
        if (!Opt.ReenterMs)
            Opt.ReenterMs = 100;
        Target.SetStartInLoader(true);
        Pty = std::make_unique<bslsim::PtyTarget>(&Target, Opt);
    }
    QString Path() const { return QString::fromStdString(Pty->SlavePath()); }
};

// A block of an image file written for a test.
struct TPiece {
    uint32_t Address;
    std::vector<uint8_t> Bytes;
};

// Writes the pieces as a project file (the program's own writer).
inline void Save(const QString &Path, const std::vector<TPiece> &Pieces)
{
    TMolvarProject P;
    P.Name = "test";
    for (const TPiece &Pc : Pieces)
        P.Blocks.push_back(MakeBlock(Pc.Address, Pc.Bytes.data(), Pc.Bytes.size()));
    std::string Error;
    QVERIFY2(SaveProjectFile(P, Path.toStdString(), Error), Error.c_str());
}

struct TCliResult {
    int Exit = -1;
    QStringList Out;   // standard output, line by line
    QString Err;
    QByteArray OutBytes, ErrBytes;   // as written
};

// A pseudo-terminal to take a program's standard error, so that the program
// sees a terminal and draws its progress line there.
class TTerminal
{
public:
    TTerminal()
    {
        FMaster = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (FMaster >= 0 && ::grantpt(FMaster) == 0 && ::unlockpt(FMaster) == 0) {
            Path = QString::fromLocal8Bit(::ptsname(FMaster));
            ::fcntl(FMaster, F_SETFL, ::fcntl(FMaster, F_GETFL) | O_NONBLOCK);
        }
    }
    ~TTerminal() { Close(); }
    TTerminal(const TTerminal &) = delete;
    TTerminal &operator=(const TTerminal &) = delete;

    // The terminal's device: empty where none could be opened.
    QString Path;

    // Waits for P to end and closes the terminal: what P wrote on it.
    QByteArray Capture(QProcess &P)
    {
        QByteArray Screen;
        auto Drain = [&] {
            char Buf[4096];
            ssize_t n;
            while ((n = ::read(FMaster, Buf, sizeof Buf)) > 0)
                Screen.append(Buf, n);
        };
        while (!P.waitForFinished(50))
            Drain();
        Drain();
        Close();
        return Screen;
    }

private:
    void Close()
    {
        if (FMaster >= 0)
            ::close(FMaster);
        FMaster = -1;
    }

    int FMaster = -1;
};

// Starts the program in Dir with Args.
inline void StartCli(QProcess &P, const QString &Dir, const QStringList &Args)
{
    P.setWorkingDirectory(Dir);
    // The lines' language follows the locale: English unless a test sets
    // its own environment.
    if (P.processEnvironment().isEmpty()) {
        QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
        Env.remove("LC_ALL");
        Env.remove("LC_MESSAGES");
        Env.insert("LANG", "C.UTF-8");
        P.setProcessEnvironment(Env);
    }
    P.start(Cli, Args);
    QVERIFY2(P.waitForStarted(), qPrintable(P.errorString()));
}

// Waits on the process with a generous ceiling (a hung run fails, a slow
// machine does not).
inline TCliResult Finish(QProcess &P, int TimeoutMs = 180000)
{
    TCliResult R;
    if (!P.waitForFinished(TimeoutMs)) {
        P.kill();
        P.waitForFinished();
        R.Err = "TIMED OUT\n";
    }
    R.Exit = P.exitStatus() == QProcess::NormalExit ? P.exitCode() : -2;
    R.OutBytes = P.readAllStandardOutput();
    R.ErrBytes = P.readAllStandardError();
    const QString Out = QString::fromUtf8(R.OutBytes);
    R.Out = Out.split('\n');
    if (!R.Out.isEmpty() && R.Out.last().isEmpty())
        R.Out.removeLast();
    R.Err += QString::fromUtf8(R.ErrBytes);
    return R;
}

// A line that mixes the two languages: a Cyrillic letter and an English word
// (three or more small Latin letters). Paths, option names ("--baud") and
// hexadecimal are no words of either.
inline bool MixesLanguages(const QString &Line)
{
    static const QRegularExpression Cyrillic("[\\x{0400}-\\x{04FF}]");
    static const QRegularExpression English("(^|[^A-Za-z])[a-z]{3,}($|[^A-Za-z])");
    QStringList Words;
    for (const QString &W : Line.split(' ', Qt::SkipEmptyParts))
        if (!W.contains('/') && !W.startsWith('-') && !W.contains('\\'))
            Words << W;
    const QString Kept = Words.join(' ');
    return Kept.contains(Cyrillic) && Kept.contains(English);
}

// What every run must give: valid UTF-8 on both streams, and no line in two
// languages.
inline void ExpectCleanLines(const TCliResult &R)
{
    for (const QByteArray *Bytes : {&R.OutBytes, &R.ErrBytes}) {
        QStringDecoder Utf8(QStringDecoder::Utf8);
        const QString Text = Utf8.decode(*Bytes);
        QVERIFY2(!Utf8.hasError(), Bytes->toHex(' ').constData());
        for (const QString &Line : Text.split('\n'))
            QVERIFY2(!MixesLanguages(Line), qPrintable("two languages in one line: " + Line));
    }
}

// One whole run, its lines checked (ExpectCleanLines).
inline TCliResult RunCli(const QString &Dir, const QStringList &Args)
{
    QProcess P;
    StartCli(P, Dir, Args);
    TCliResult R = Finish(P);
    ExpectCleanLines(R);
    return R;
}

inline QString Dump(const TCliResult &R)
{
    return "exit " + QString::number(R.Exit) + "\n--- stdout\n" + R.Out.join('\n') + "\n--- stderr\n" + R.Err;
}

}  // namespace clirunner
