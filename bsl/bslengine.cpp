// The loader engine (see bslengine.h for the frame layout and the contracts).

#include "bslengine.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>

#include "hexfmt.h"
#include "sio.h"

namespace {

using namespace bsl;

constexpr int HeaderLen = 4;          // L without data: AL AH LL LH
constexpr int DataPos = 8;            // first data byte of a frame
constexpr int ReplyDataPos = 4;       // first data byte of a data reply
constexpr int MinDataReply = 6;       // 80 xx L1 L2 CKL CKH
constexpr int ReplyMax = 300;         // bytes one reply may bring
// The most data one frame may carry once filled: L = count + 4 is one byte.
constexpr int MaxFrameCount = 250;
// A data reply's L1 is one byte, and the loaders give at most 250 bytes.
constexpr int MaxReadCount = 250;
// A data reply that stops short is given up after ReadTotalMs: its bytes are
// read in slices of at most ReadIntervalMs each.
constexpr unsigned MaxReplySlices = ReadTotalMs / ReadIntervalMs;
constexpr uint32_t AddressSpace = 0x10000;
constexpr unsigned BaudSettleMs = 10;  // the loader switches after its acknowledge
constexpr uint16_t FirstBaudVersion = 0x0160;  // loaders that know the change of speed

const std::string txtOk = "Ok.";
const std::string txtError = "Ошибка!";
const std::string txtAborted = "Прервано оператором.";
const std::string msgNoAnswer = "Нет ответа от BSL.";
const std::string capNoAnswer = "Ощибка!";

// Dump line of a frame: the running address, ": ", then " XX" per byte.
std::string DumpStart(int32_t Address)
{
    return HexWord(static_cast<uint32_t>(Address)) + ": ";
}

// A traffic line: "(" count ")-> " or ")<- ", then the bytes as "XX ". The
// count stands as the binding returned it (0 or negative for no reply).
std::string TrafficLine(int Count, const char *Arrow, const uint8_t *Data, size_t Bytes)
{
    std::string Line(1, '(');
    Line += std::to_string(Count);
    Line += Arrow;
    Line += HexBytesSpaced(Data, Bytes);
    return Line;
}

// Address and length fields of the change-speed frame for each line speed.
struct TBaudArgs {
    unsigned Baud;
    uint16_t Addr, Len;
    int SioCode;
};
constexpr TBaudArgs BaudTable[] = {
    {9600, 0x8580, 0x0000, SIO_B9600},
    {19200, 0x86E0, 0x0001, SIO_B19200},
    {38400, 0x87E0, 0x0002, SIO_B38400},
};
const TBaudArgs *FindBaud(unsigned Baud)
{
    for (const TBaudArgs &B : BaudTable)
        if (B.Baud == Baud)
            return &B;
    return nullptr;
}

}  // namespace

void TBslHost::Progress(uint64_t, uint64_t) {}
bool TBslHost::Traffic() { return false; }

TBslEngine::TBslEngine(TSioApi &Sio, TBslHost &Host, int Port)
    : FSio(Sio), FHost(Host), FPort(Port), FBaudHint("Установите Baud=9600 в разделе [Bsl] файла settings.ini.")
{
}

void TBslEngine::SetSleep(std::function<void(unsigned Ms)> Sleep)
{
    FSleep = std::move(Sleep);
}

bool TBslEngine::SetBaud(unsigned Baud)
{
    if (!FindBaud(Baud))
        return false;
    FBaud = Baud;
    return true;
}

// ---------------------------------------------------------------- abort

void TBslEngine::Abort()
{
    {
        std::lock_guard<std::mutex> Lock(FAbortMutex);
        FAbort = true;
    }
    FAbortCv.notify_all();
}

void TBslEngine::ClearAbort()
{
    std::lock_guard<std::mutex> Lock(FAbortMutex);
    FAbort = false;
}

void TBslEngine::Pause(unsigned Ms)
{
    if (FSleep) {
        FSleep(Ms);
        return;
    }
    std::unique_lock<std::mutex> Lock(FAbortMutex);
    FAbortCv.wait_for(Lock, std::chrono::milliseconds(Ms), [this] { return FAbort.load(); });
}

// ---------------------------------------------------------------- port

int TBslEngine::OpenPort()
{
    if (FSio.sio_open(FPort) != SIO_OK)
        return 1;
    if (FSio.sio_ioctl(FPort, SIO_B9600, SIO_BIT_8 | SIO_STOP_1 | SIO_P_EVEN) == SIO_OK
        && FSio.sio_SetReadTimeouts(FPort, ReadTotalMs, ReadIntervalMs) == SIO_OK) {
        FLineBaud = 9600;
        return 0;
    }
    FSio.sio_close(FPort);
    return 2;
}

void TBslEngine::ClosePort()
{
    FSio.sio_close(FPort);
}

void TBslEngine::RestoreLineSpeed()
{
    if (FLineBaud == 9600)
        return;
    FSio.sio_ioctl(FPort, SIO_B9600, SIO_BIT_8 | SIO_STOP_1 | SIO_P_EVEN);
    FLineBaud = 9600;
}

// ---------------------------------------------------------------- control lines

// Reset and TEST travel on DTR and RTS (swapped when the board says so), each
// inverted when the board's driver inverts it.
void TBslEngine::SetLine(bool Reset, bool On)
{
    const bool OnDtr = Reset != FWiring.SwapDtrRts;
    const bool Level = On != (OnDtr ? FWiring.InvertDtr : FWiring.InvertRts);
    if (OnDtr)
        FSio.sio_DTR(FPort, Level ? 1 : 0);
    else
        FSio.sio_RTS(FPort, Level ? 1 : 0);
    if (FWiring.LineDelayMs)
        Pause(FWiring.LineDelayMs);
}

bool TBslEngine::EnterBsl()
{
    // A chip that was switched to a faster line starts again at 9600.
    RestoreLineSpeed();
    if (FAbort)
        return false;
    SetLine(false, true);
    Pause(EnterBslPauseMs);
    if (FAbort)
        return false;
    // TEST pulses while reset is held, then reset released with TEST high.
    SetLine(true, true);
    SetLine(false, true);
    SetLine(false, false);
    SetLine(false, true);
    SetLine(false, false);
    SetLine(false, true);
    SetLine(false, false);
    SetLine(false, true);
    SetLine(true, false);
    SetLine(false, false);
    SetLine(false, true);
    return true;
}

void TBslEngine::RunTarget()
{
    RestoreLineSpeed();
    SetLine(true, true);
    SetLine(true, false);
}

// ---------------------------------------------------------------- frames

TBslResult TBslEngine::BslSync()
{
    FSio.sio_flush(FPort, 0);
    FSio.sio_putch(FPort, SyncChar);
    return FSio.sio_getch(FPort) == Ack ? brOk : brFailed;
}

void TBslEngine::BslChecksum(int Count, uint8_t &CKL, uint8_t &CKH) const
{
    uint8_t Even = 0, Odd = 0;
    for (int i = 0; i < Count; ++i) {
        if (i % 2 == 0)
            Even ^= FFrame[i];
        else
            Odd ^= FFrame[i];
    }
    CKL = static_cast<uint8_t>(~Even);
    CKH = static_cast<uint8_t>(~Odd);
}

// The first byte tells the kind of reply: an acknowledge or a refusal is that
// one byte, so the read ends there. A data reply announces its length in its
// header (80 xx L1 L2) and is read to its last checksum byte; its bytes come
// back to back, so a gap of ReadIntervalMs ends one that stops short. Bytes
// after a complete reply stay in the driver for the next sync's flush.
int TBslEngine::ReadReply()
{
    char *Buf = reinterpret_cast<char *>(FFrame.data());
    int n = FSio.sio_read(FPort, Buf, 1);
    if (n < 1 || FFrame[0] != Header)
        return n;

    FSio.sio_SetReadTimeouts(FPort, ReadIntervalMs, ReadIntervalMs);
    int Want = ReplyDataPos;
    bool Sized = false;
    for (unsigned Slice = 0; n < Want && Slice < MaxReplySlices; ++Slice) {
        const int r = FSio.sio_read(FPort, Buf + n, Want - n);
        if (r < 1)
            break;
        n += r;
        if (!Sized && n >= ReplyDataPos) {
            Want = std::min(ReplyDataPos + FFrame[2] + 2, ReplyMax);
            Sized = true;
        }
    }
    FSio.sio_SetReadTimeouts(FPort, ReadTotalMs, ReadIntervalMs);
    return n;
}

TBslResult TBslEngine::BslCommand(uint8_t Cmd, uint16_t Addr, uint16_t Len, const uint8_t *Src, uint8_t *Dst)
{
    // An abort stops before the next exchange: nothing more goes out.
    if (FAbort)
        return brFailed;

    // Every path that puts a count into the frame's one-byte length, and every
    // read, is bounded before a byte moves: nothing may pass the frame buffer.
    const bool Carries = Cmd == cmdRxPassword || Cmd == cmdRxBlock;
    const int Filled = Len + (Src ? (Addr & 1) + ((Len + (Addr & 1)) & 1) : 0);
    if ((Carries || Src) && Filled > MaxFrameCount)
        return brFailed;
    if (Dst && Len > MaxReadCount)
        return brFailed;

    if (BslSync() != brOk) {
        if (!FAbort && !FQuiet)
            FHost.MessageBox(msgNoAnswer, capNoAnswer);
        return brFailed;
    }

    FFrame[0] = Header;
    FFrame[1] = Cmd;

    // The loader takes data only at even addresses and in even counts: an odd
    // start gets a 0xFF before the data, an odd end one after it.
    uint16_t Address = Addr;
    int Count = Len;
    if (Src) {
        int Pos = DataPos;
        if (Address & 1) {
            FFrame[Pos++] = Fill;
            Address -= 1;
            Count += 1;
        }
        std::memcpy(&FFrame[Pos], Src, Len);
        Pos += Len;
        if (Count & 1) {
            FFrame[Pos] = Fill;
            Count += 1;
        }
    }

    const int L = Carries ? Count + HeaderLen : HeaderLen;
    FFrame[2] = static_cast<uint8_t>(L);
    FFrame[3] = static_cast<uint8_t>(L);
    FFrame[4] = static_cast<uint8_t>(Address & 0xFF);
    FFrame[5] = static_cast<uint8_t>(Address >> 8);
    FFrame[6] = static_cast<uint8_t>(Count & 0xFF);
    FFrame[7] = static_cast<uint8_t>(Count >> 8);
    BslChecksum(L + 4, FFrame[L + 4], FFrame[L + 5]);

    const bool Traffic = FHost.Traffic();
    if (Traffic)
        Log(TrafficLine(L + 6, ")-> ", FFrame.data(), size_t(L + 6)));

    FSio.sio_flush(FPort, 0);
    FSio.sio_write(FPort, reinterpret_cast<const char *>(FFrame.data()), L + 6);
    const int n = ReadReply();

    if (Traffic)
        Log(TrafficLine(n, ")<- ", FFrame.data(), n > 0 ? size_t(n) : 0));

    if (n < 1)
        return brFailed;

    switch (FFrame[0]) {
    case Header: {
        // A data reply counts only when it is whole and intact: both length
        // bytes agree, every announced byte and both checksum bytes arrived,
        // the checksum holds, and it carries at least the bytes asked for.
        // Anything less must not reach a read-back comparison.
        const int L1 = FFrame[2];
        if (n < MinDataReply || FFrame[2] != FFrame[3] || n < L1 + MinDataReply)
            return brNak;
        uint8_t CKL, CKH;
        BslChecksum(L1 + ReplyDataPos, CKL, CKH);
        if (CKL != FFrame[L1 + 4] || CKH != FFrame[L1 + 5])
            return brNak;
        if (Dst) {
            if (L1 < Len)
                return brNak;
            std::memcpy(Dst, &FFrame[ReplyDataPos], Len);
        }
        return FAbort ? brFailed : brOk;
    }
    case Ack:
        // Asked for data, an acknowledge carries none: the read failed.
        if (Dst)
            return brNak;
        return FAbort ? brFailed : brOk;
    case Refusal:
        return FAbort ? brFailed : brNak;
    default:
        return brFailed;
    }
}

// ---------------------------------------------------------------- blocks

TBslResult TBslEngine::WriteBlock(const TMolvarBlock *Block, bool LoadPcFirst)
{
    int32_t Address = Block->Address;
    int32_t Index = 0;
    TBslResult Result = brOk;
    while (Index < Block->Size && Result == brOk) {
        if (FAbort) {
            Result = brFailed;
            break;
        }
        std::string Dump = DumpStart(Address);
        int Count = 0;
        while (Count < FrameData && Index < Block->Size) {
            FTxBuf[Count] = Block->GetByte(Index);
            Dump += ' ';
            Dump += HexByte(FTxBuf[Count]);
            ++Count;
            ++Index;
        }
        Log(Dump);
        if (LoadPcFirst) {
            Result = BslCommand(cmdLoadPC, AddrPatch, 0, nullptr, nullptr);
            if (Result != brOk)
                break;
        }
        Result = BslCommand(cmdRxBlock, static_cast<uint16_t>(Address & 0xFFFF), static_cast<uint16_t>(Count),
                            FTxBuf.data(), nullptr);
        Address += Count;
        if (Result == brOk)
            AddProgress(uint64_t(Count));
    }
    return Result;
}

// Loaders from 1.30 on read in words: a read at an odd address is answered
// from the even address below it. So every read frame asks from the even
// address at or below Address, for an even count that covers Length bytes;
// they stand in FRxBuf from offset Address & 1.
TBslResult TBslEngine::ReadFrame(uint32_t Address, int Length, bool LoadPcFirst)
{
    const uint32_t Offset = Address & 1;
    if (LoadPcFirst) {
        const TBslResult R = BslCommand(cmdLoadPC, AddrPatch, 0, nullptr, nullptr);
        if (R != brOk)
            return R;
    }
    // No byte of an earlier exchange may stand in for the chip's.
    std::fill(FRxBuf.begin(), FRxBuf.end(), uint8_t(0));
    return BslCommand(cmdTxBlock, static_cast<uint16_t>((Address - Offset) & 0xFFFF),
                      static_cast<uint16_t>((Offset + uint32_t(Length) + 1) & ~1u), nullptr, FRxBuf.data());
}

// The dump line of a read-back frame starts at the running address with one
// byte per block byte, whatever the frame asked for (ReadFrame).
TBslResult TBslEngine::VerifyBlock(const TMolvarBlock *Block, bool LoadPcFirst, bool DumpDevice)
{
    int32_t Address = Block->Address;
    int32_t Index = 0;
    TBslResult Result = brOk;
    while (Index < Block->Size && Result == brOk) {
        if (FAbort) {
            Result = brFailed;
            break;
        }
        std::string Dump = DumpStart(Address);
        const int Length = std::min(Block->Size - Index, FrameData);
        const int Offset = Address & 1;
        Result = ReadFrame(uint32_t(Address), Length, LoadPcFirst);
        if (Result != brOk)
            break;
        int Compared = 0;
        while (Compared < Length && Result == brOk) {
            const uint8_t Expected = Block->GetByte(Index);
            const uint8_t Received = FRxBuf[Offset + Compared];
            if (Expected != Received) {
                Result = brNak;
                FMismatch = true;
                FMismatchAddress = Address + Compared;
                FMismatchChip = Received;
            }
            Dump += ' ';
            Dump += HexByte(DumpDevice ? Received : Expected);
            ++Compared;
            ++Index;
        }
        Log(Dump);
        Address += Compared;
        if (Result == brOk)
            AddProgress(uint64_t(Compared));
    }
    return Result;
}

TBslResult TBslEngine::ReadMemory(uint16_t Address, uint32_t Count, bool LoadPcFirst, std::vector<uint8_t> &Out)
{
    Out.clear();
    uint32_t Running = Address;
    const uint32_t End = std::min<uint32_t>(uint32_t(Address) + Count, AddressSpace);
    while (Running < End) {
        if (FAbort)
            return brFailed;
        const uint32_t Length = std::min<uint32_t>(End - Running, FrameData);
        const uint32_t Offset = Running & 1;
        const TBslResult R = ReadFrame(Running, int(Length), LoadPcFirst);
        if (R != brOk)
            return R;
        Out.insert(Out.end(), FRxBuf.begin() + Offset, FRxBuf.begin() + Offset + Length);
        Running += Length;
        AddProgress(Length);
    }
    return brOk;
}

// ---------------------------------------------------------------- steps

void TBslEngine::AddProgress(uint64_t Bytes)
{
    if (!FCounting)
        return;
    FDone += Bytes;
    FHost.Progress(FDone, FTotal);
}

void TBslEngine::StartProgress(uint64_t Total)
{
    FDone = 0;
    FTotal = Total;
    FHost.Progress(0, Total);
}

void TBslEngine::Fail(TBslResult R)
{
    if (FAbort)
        FFailure = TBslFailure::Aborted;
    else if (FMismatch)
        FFailure = TBslFailure::Mismatch;
    else
        FFailure = R == brNak ? TBslFailure::Refused : TBslFailure::NoAnswer;
}

void TBslEngine::LogResult(bool Ok)
{
    if (Ok) {
        Log(txtOk);
        return;
    }
    if (FAbort)
        Log(txtAborted);
    Log(txtError);
}

bool TBslEngine::Finish(TBslResult R)
{
    LogResult(R == brOk);
    if (R != brOk)
        Fail(R);
    return R == brOk;
}

void TBslEngine::Begin(const std::string &Heading)
{
    FStep = Heading;
    Log(Heading);
}

bool TBslEngine::BlockFits(const TMolvarBlock *Block)
{
    if (static_cast<uint32_t>(Block->Address) + static_cast<uint32_t>(Block->Size) <= AddressSpace
        && Block->Address >= 0 && Block->Size >= 0)
        return true;
    Log("Блок по адресу $" + HexWord(static_cast<uint32_t>(Block->Address)) + " размером $"
        + HexWord(static_cast<uint32_t>(Block->Size)) + " выходит за пределы памяти ($FFFF).");
    Log(txtError);
    FFailure = TBslFailure::NoProject;
    return false;
}

void TBslEngine::ResetOutcome()
{
    FFailure = TBslFailure::None;
    FMismatch = false;
    FMismatchAddress = -1;
    FStep.clear();
}

bool TBslEngine::MassErase()
{
    Begin("Очистка памяти...");
    return Finish(BslCommand(cmdMassErase, AddrMassErase, AddrMassErase, nullptr, nullptr));
}

bool TBslEngine::SendPassword(const uint8_t *Password32)
{
    Begin("Проверка пароля...");
    std::copy_n(Password32, PasswordLen, FTxBuf.begin());
    return Finish(BslCommand(cmdRxPassword, AddrPassword, PasswordLen, FTxBuf.data(), nullptr));
}

bool TBslEngine::ReadVersion(uint16_t &Version, bool LogVersionLine)
{
    Begin("Проверка версии BSL...");
    std::fill(FRxBuf.begin(), FRxBuf.end(), uint8_t(0));
    if (!Finish(BslCommand(cmdTxBlock, AddrVersion, 2, nullptr, FRxBuf.data())))
        return false;
    Version = static_cast<uint16_t>((FRxBuf[0] << 8) | FRxBuf[1]);
    if (LogVersionLine)
        Log("BSL Ver = " + HexByte(FRxBuf[0]) + "." + HexByte(FRxBuf[1]));
    return true;
}

bool TBslEngine::ChangeSpeed(uint16_t Version)
{
    if (FBaud == 9600 || Version < FirstBaudVersion)
        return true;   // older loaders are never asked
    const TBaudArgs *B = FindBaud(FBaud);
    if (!B)
        return true;
    Begin("Смена скорости: " + std::to_string(FBaud) + "...");
    const TBslResult R = BslCommand(cmdChangeBaud, B->Addr, B->Len, nullptr, nullptr);
    if (R == brNak && !FAbort) {
        Log("BSL не поддерживает смену скорости, работа продолжается на 9600.");
        return true;
    }
    if (R != brOk)
        return Finish(R);
    // The loader answered at the old speed and now listens at the new one.
    Pause(BaudSettleMs);
    if (FSio.sio_ioctl(FPort, B->SioCode, SIO_BIT_8 | SIO_STOP_1 | SIO_P_EVEN) != SIO_OK) {
        Log("Порт не принимает скорость " + std::to_string(FBaud) + ".");
        return Finish(brFailed);
    }
    FLineBaud = FBaud;
    if (FAbort)
        return Finish(brFailed);
    // The new speed is proven by a whole exchange at it (the version read
    // again): a second bare sync would be taken for a frame's header.
    FQuiet = true;
    uint8_t Probe[2];
    const TBslResult Check = BslCommand(cmdTxBlock, AddrVersion, 2, nullptr, Probe);
    FQuiet = false;
    if (Check != brOk) {
        Log("Нет ответа от BSL на скорости " + std::to_string(FBaud) + ". " + FBaudHint);
        LogResult(false);
        FFailure = FAbort ? TBslFailure::Aborted : TBslFailure::Speed;
        return false;
    }
    return Finish(brOk);
}

bool TBslEngine::LoadPatch(const std::string &PatchPath, const uint8_t *Password32)
{
    Begin("Старт с $C22...");
    if (!Finish(BslCommand(cmdLoadPC, AddrWarmStart, 0, nullptr, nullptr)))
        return false;
    if (!SendPassword(Password32))
        return false;

    Begin("Загрузка патча...");
    FPatch.LoadFromFile(PatchPath);
    if (!FPatch.Complete) {
        Log("Патч не найден или ошибка целостности файла.");
        FFailure = TBslFailure::Patch;
        return false;
    }
    // Only the first block of the patch file is the patch; a file without one,
    // or whose first block holds no byte, has nothing to run.
    if (FPatch.BlockCount() == 0 || FPatch.GetBlock(0)->Size == 0) {
        const std::string Text = "Файл патча не содержит ни одного блока.";
        Log(Text);
        FFailure = TBslFailure::Patch;
        FHost.ErrorDialog(Text);
        return false;
    }
    const TMolvarBlock *Patch = FPatch.GetBlock(0);
    if (!BlockFits(Patch)) {
        FFailure = TBslFailure::Patch;
        return false;
    }
    // The patch's bytes are not the project's: they do not count as progress.
    FCounting = false;
    bool Ok = Finish(WriteBlock(Patch, false));
    if (Ok) {
        Begin("Проверка патча...");
        Ok = Finish(VerifyBlock(Patch, false, false));
    }
    FCounting = true;
    return Ok;
}

// ---------------------------------------------------------------- sequence

bool TBslEngine::ProgramDevice(const TMolvarProject &Project, const std::string &PatchPath)
{
    ResetOutcome();
    try {
        return RunSequence(Project, PatchPath);
    } catch (const std::exception &E) {
        // Nothing in the sequence is expected to throw; should it, the run
        // ends here with the reason shown.
        Log(txtError);
        FFailure = TBslFailure::NoAnswer;
        FHost.ErrorDialog(E.what());
        return false;
    }
}

bool TBslEngine::RunSequence(const TMolvarProject &Project, const std::string &PatchPath)
{
    if (!Project.Complete) {
        Log("Нет активного проекта.");
        FFailure = TBslFailure::NoProject;
        return false;
    }
    uint64_t Total = 0;
    for (int32_t i = 0; i < Project.BlockCount(); ++i) {
        if (!BlockFits(Project.GetBlock(i)))
            return false;
        Total += uint64_t(Project.GetBlock(i)->Size) * 2;   // written, then read back
    }
    StartProgress(Total);

    uint8_t Password[PasswordLen];
    std::fill_n(Password, PasswordLen, ErasedByte);

    if (!EnterBsl()) {
        FStep = "Очистка памяти...";
        LogResult(false);
        FFailure = TBslFailure::Aborted;
        return false;
    }
    if (!MassErase() || !SendPassword(Password))
        return false;
    uint16_t Version = 0;
    if (!ReadVersion(Version, true))
        return false;
    FNeedPatch = Version <= LastPatchedVersion;

    if (FNeedPatch) {
        Log("Необходим патч.");
        if (!LoadPatch(PatchPath, Password))
            return false;
    } else if (!ChangeSpeed(Version)) {
        return false;
    }

    Log("Проверка чистоты...");

    Begin("Запись программы...");
    for (int32_t i = 0; i < Project.BlockCount(); ++i)
        if (!Finish(WriteBlock(Project.GetBlock(i), FNeedPatch)))
            return false;

    Begin("Проверка программы...");
    for (int32_t i = 0; i < Project.BlockCount(); ++i)
        if (!Finish(VerifyBlock(Project.GetBlock(i), FNeedPatch, true)))
            return false;

    Begin("Запуск программы...");
    RunTarget();
    return true;
}
