#pragma once
// Helpers shared by the engine, command-line and simulator tests: bytes
// written as hexadecimal text and back, byte patterns, projects and patches
// built in memory, and an engine host that records what it is told.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

#include "molvarprj.h"

namespace testkit {

// "80 18 04" -> bytes.
inline std::vector<uint8_t> Hex(const QString &Text)
{
    std::vector<uint8_t> Out;
    for (const QString &T : Text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        Out.push_back(static_cast<uint8_t>(T.toUInt(nullptr, 16)));
    return Out;
}

// Bytes -> "80 18 04" (upper case, one blank between).
inline QString HexText(const uint8_t *Data, size_t Count)
{
    QStringList Parts;
    for (size_t i = 0; i < Count; ++i)
        Parts << QStringLiteral("%1").arg(Data[i], 2, 16, QLatin1Char('0')).toUpper();
    return Parts.join(QLatin1Char(' '));
}
inline QString HexText(const std::vector<uint8_t> &Bytes)
{
    return HexText(Bytes.data(), Bytes.size());
}

// Count bytes that differ from their neighbours: Seed, Seed + 7, ...
inline std::vector<uint8_t> Pattern(size_t Count, uint8_t Seed)
{
    std::vector<uint8_t> V(Count);
    for (size_t i = 0; i < Count; ++i)
        V[i] = static_cast<uint8_t>(Seed + i * 7);
    return V;
}

// A block of a project built in memory.
struct TestBlock {
    uint32_t Address;
    std::vector<uint8_t> Bytes;
};

// A complete project of the blocks.
inline TMolvarProject MakeProject(const std::vector<TestBlock> &Blocks)
{
    TMolvarProject P;
    P.Complete = true;
    for (const TestBlock &B : Blocks) {
        auto M = std::make_unique<TMolvarBlock>();
        M->SetAddress(B.Address);
        for (uint8_t V : B.Bytes)
            M->AddByte(V);
        P.Blocks.push_back(std::move(M));
    }
    return P;
}

// The loader patch: one block at 0x0220.
inline TMolvarProject MakePatch(const std::vector<uint8_t> &Bytes)
{
    return MakeProject({{0x0220, Bytes}});
}

// The dump line of one frame: "F000:  01 02 ...".
inline QString DumpLine(uint32_t Address, const uint8_t *Bytes, size_t Count)
{
    QString L = QStringLiteral("%1: ").arg(Address, 4, 16, QLatin1Char('0')).toUpper();
    for (size_t i = 0; i < Count; ++i)
        L += QStringLiteral(" %1").arg(Bytes[i], 2, 16, QLatin1Char('0')).toUpper();
    return L;
}

inline QStringList ToList(const std::vector<std::string> &V)
{
    QStringList L;
    for (const auto &S : V)
        L << QString::fromStdString(S);
    return L;
}

}  // namespace testkit
