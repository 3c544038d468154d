// Device operations: the programming sequence, block write and read-back, and
// the single-step service commands.

#include <exception>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTreeWidget>

#include "Molvar_BSL.h"
#include "hexfmt.h"

namespace {

constexpr int frameData = 240;                // data bytes per block frame, at most
constexpr uint16_t addrMassErase = 0xA506;    // erase key in the address field
constexpr uint16_t addrPassword = 0xFFE0;     // interrupt vectors 0xFFE0..0xFFFF
constexpr int passwordLen = 32;
constexpr uint8_t erasedByte = 0xFF;          // what erased flash holds
constexpr uint16_t addrVersion = 0x0FFA;      // loader version: 0x0FFA high, 0x0FFB low
constexpr uint16_t addrWarmStart = 0x0C22;    // restarts the loader (locks it again)
constexpr uint16_t addrPatch = 0x0220;        // the patch's entry in RAM
constexpr uint16_t lastPatchedVersion = 0x0110;  // loaders up to this one need the patch
constexpr uint32_t addressSpace = 0x10000;

const QString txtOk = QStringLiteral("Ok.");
const QString txtError = QStringLiteral("Ошибка!");

}  // namespace

// ---------------------------------------------------------------- run guard

void TfrmMain::SetRunControls(bool Enabled)
{
    if (!Enabled) {
        FRunSaved.clear();
        for (QWidget *W : std::initializer_list<QWidget *>{
                 lstProjects, Button1, cbxPort, btnConnect, btnDisconnect, btnProg, btnReset,
                 btnMassEraze, btnVerPatch, btnPsw, btnGo, btnRead, btnOptions}) {
            FRunSaved.emplace_back(W, W->isEnabled());
            W->setEnabled(false);
        }
    } else {
        for (auto &[W, WasEnabled] : FRunSaved)
            W->setEnabled(WasEnabled);
        FRunSaved.clear();
    }
}

// A block whose end passes 0xFFFF would wrap the 16-bit running address into
// the chip's registers; such a project is refused before anything is sent.
bool TfrmMain::BlockFits(const TMolvarBlock *Block)
{
    if (static_cast<uint32_t>(Block->Address) + static_cast<uint32_t>(Block->Size) <= addressSpace)
        return true;
    Log(QStringLiteral("Блок по адресу $%1 размером $%2 выходит за пределы памяти ($FFFF).")
            .arg(QString::fromStdString(HexWord(static_cast<uint32_t>(Block->Address))), QString::fromStdString(HexWord(static_cast<uint32_t>(Block->Size)))));
    Log(txtError);
    return false;
}

// ---------------------------------------------------------------- sequence

void TfrmMain::btnProgClick()
{
    FAbort = false;
    if (FRunning)
        return;
    FRunning = true;
    SetRunControls(false);
    try {
        ProgramDevice();
    } catch (const std::exception &E) {
        // Nothing in the sequence is expected to throw; should it, the run
        // ends here with the reason shown, and the window stays usable.
        Log(txtError);
        FSeams.ErrorDialog(QString::fromLocal8Bit(E.what()));
    }
    SetRunControls(true);
    FRunning = false;
}

void TfrmMain::ProgramDevice()
{
    if (!FProject->Complete) {
        Log(QStringLiteral("Нет активного проекта."));
        return;
    }
    for (int32_t i = 0; i < FProject->BlockCount(); ++i)
        if (!BlockFits(FProject->GetBlock(i)))
            return;

    // Each step: its heading, one exchange, then "Ok." or "Ошибка!" and stop.
    auto Step = [this](const QString &Heading, auto Exchange) {
        Log(Heading);
        const bool Ok = Exchange() == brOk;
        Log(Ok ? txtOk : txtError);
        return Ok;
    };
    auto Password = [this] {
        std::fill_n(FTxBuf.begin(), passwordLen, erasedByte);
        return BslCommand(cmdRxPassword, addrPassword, passwordLen, FTxBuf.data(), nullptr);
    };

    EnterBsl();

    if (!Step(QStringLiteral("Очистка памяти..."),
              [this] { return BslCommand(cmdMassErase, addrMassErase, 0, nullptr, nullptr); }))
        return;
    if (!Step(QStringLiteral("Проверка пароля..."), Password))
        return;
    if (!Step(QStringLiteral("Проверка версии BSL..."),
              [this] { return BslCommand(cmdTxBlock, addrVersion, 2, nullptr, FRxBuf.data()); }))
        return;

    Log(QStringLiteral("BSL Ver = ") + QString::fromStdString(HexByte(FRxBuf[0])) + QLatin1Char('.') + QString::fromStdString(HexByte(FRxBuf[1])));
    const uint16_t Version = static_cast<uint16_t>((FRxBuf[0] << 8) | FRxBuf[1]);
    const bool NeedPatch = Version <= lastPatchedVersion;

    if (NeedPatch) {
        Log(QStringLiteral("Необходим патч."));
        if (!Step(QStringLiteral("Старт с $C22..."),
                  [this] { return BslCommand(cmdLoadPC, addrWarmStart, 0, nullptr, nullptr); }))
            return;
        if (!Step(QStringLiteral("Проверка пароля..."), Password))
            return;

        Log(QStringLiteral("Загрузка патча..."));
        FPatch->LoadFromFile((FAppDir + QStringLiteral("patch.txt")).toStdString());
        if (!FPatch->Complete) {
            Log(QStringLiteral("Патч не найден или ошибка целостности файла."));
            return;
        }
        if (FPatch->BlockCount() == 0) {
            const QString Text = QStringLiteral("Файл патча не содержит ни одного блока.");
            Log(Text);
            FSeams.ErrorDialog(Text);
            return;
        }
        // Only the first block of the patch file is the patch.
        const TMolvarBlock *Patch = FPatch->GetBlock(0);
        if (!BlockFits(Patch))
            return;
        if (WriteBlock(Patch, false) != brOk) {
            Log(txtError);
            return;
        }
        Log(txtOk);
        if (!Step(QStringLiteral("Проверка патча..."), [&] { return VerifyBlock(Patch, false, false); }))
            return;
    }

    Log(QStringLiteral("Проверка чистоты..."));

    Log(QStringLiteral("Запись программы..."));
    for (int32_t i = 0; i < FProject->BlockCount(); ++i) {
        const bool Ok = WriteBlock(FProject->GetBlock(i), NeedPatch) == brOk;
        Log(Ok ? txtOk : txtError);
        if (!Ok)
            return;
    }

    Log(QStringLiteral("Проверка программы..."));
    for (int32_t i = 0; i < FProject->BlockCount(); ++i) {
        const bool Ok = VerifyBlock(FProject->GetBlock(i), NeedPatch, true) == brOk;
        Log(Ok ? txtOk : txtError);
        if (!Ok)
            return;
    }

    Log(QStringLiteral("Запуск программы..."));
    RunTarget();
}

// ---------------------------------------------------------------- blocks

// Dump line of a frame: the running address, ": ", then " XX" per byte.
static QString DumpStart(int32_t Address)
{
    return QString::fromStdString(HexWord(static_cast<uint32_t>(Address))) + QStringLiteral(": ");
}

TBslResult TfrmMain::WriteBlock(const TMolvarBlock *Block, bool LoadPcFirst)
{
    int32_t Address = Block->Address;
    int32_t Index = 0;
    TBslResult Result = brOk;
    while (Index < Block->Size && Result == brOk) {
        QString Dump = DumpStart(Address);
        int Count = 0;
        while (Count < frameData && Index < Block->Size) {
            FTxBuf[Count] = Block->GetByte(Index);
            Dump += QLatin1Char(' ') + QString::fromStdString(HexByte(FTxBuf[Count]));
            ++Count;
            ++Index;
        }
        Log(Dump);
        if (LoadPcFirst) {
            Result = BslCommand(cmdLoadPC, addrPatch, 0, nullptr, nullptr);
            if (Result != brOk)
                break;
        }
        Result = BslCommand(cmdRxBlock, static_cast<uint16_t>(Address & 0xFFFF), static_cast<uint16_t>(Count),
                            FTxBuf.data(), nullptr);
        Address += Count;
        FSeams.ProcessMessages();
    }
    return Result;
}

TBslResult TfrmMain::VerifyBlock(const TMolvarBlock *Block, bool LoadPcFirst, bool DumpDevice)
{
    int32_t Address = Block->Address;
    int32_t Index = 0;
    TBslResult Result = brOk;
    while (Index < Block->Size && Result == brOk) {
        QString Dump = DumpStart(Address);
        const int Length = std::min(Block->Size - Index, frameData);
        if (LoadPcFirst) {
            Result = BslCommand(cmdLoadPC, addrPatch, 0, nullptr, nullptr);
            if (Result != brOk)
                break;
        }
        Result = BslCommand(cmdTxBlock, static_cast<uint16_t>(Address & 0xFFFF), static_cast<uint16_t>(Length),
                            nullptr, FRxBuf.data());
        if (Result != brOk)
            break;
        int Compared = 0;
        while (Compared < Length && Result == brOk) {
            const uint8_t Expected = Block->GetByte(Index);
            const uint8_t Received = FRxBuf[Compared];
            if (Expected != Received)
                Result = brNak;
            Dump += QLatin1Char(' ') + QString::fromStdString(HexByte(DumpDevice ? Received : Expected));
            ++Compared;
            ++Index;
        }
        Log(Dump);
        Address += Compared;
        FSeams.ProcessMessages();
    }
    return Result;
}

// ---------------------------------------------------------------- single steps

void TfrmMain::btnBreakClick()
{
    FAbort = true;
}

void TfrmMain::btnResetClick()
{
    if (FRunning)
        return;
    EnterBsl();
}

void TfrmMain::btnMassErazeClick()
{
    if (FRunning)
        return;
    Log(QStringLiteral("Очистка памяти..."));
    Log(BslCommand(cmdMassErase, addrMassErase, 0, nullptr, nullptr) == brOk ? txtOk : txtError);
}

void TfrmMain::btnPswClick()
{
    if (FRunning)
        return;
    Log(QStringLiteral("Проверка пароля..."));
    uint8_t Password[passwordLen];
    std::fill_n(Password, passwordLen, erasedByte);
    Log(BslCommand(cmdRxPassword, addrPassword, passwordLen, Password, nullptr) == brOk ? txtOk : txtError);
}

void TfrmMain::btnVerPatchClick()
{
    if (FRunning)
        return;
    Log(QStringLiteral("Проверка версии BSL..."));
    uint8_t Reply[2];
    Log(BslCommand(cmdTxBlock, addrVersion, 2, nullptr, Reply) == brOk ? txtOk : txtError);
}

// "Пуск" and "Считать" send nothing; each leaves a ready-made frame header at
// the start of FFrame, which the next exchange overwrites.
void TfrmMain::btnGoClick()
{
    if (FRunning)
        return;
    Log(QStringLiteral("Запуск программы..."));
    static constexpr uint8_t Preset[8] = {0x80, cmdLoadPC, 0x04, 0x04, 0xFE, 0xFF, 0x00, 0x00};
    std::copy(std::begin(Preset), std::end(Preset), FFrame.begin());
}

void TfrmMain::btnReadClick()
{
    if (FRunning)
        return;
    Log(QStringLiteral("Чтение..."));
    static constexpr uint8_t Preset[8] = {0x80, 0x1E, 0x04, 0x04, 0x00, 0x11, 0x20, 0x00};
    std::copy(std::begin(Preset), std::end(Preset), FFrame.begin());
}

void TfrmMain::btnOptionsClick()
{
}
