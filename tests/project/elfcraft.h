#pragma once
// Crafted MSP430 ELF executables for the image loader's tests: an ELF header,
// a program header table right after it, then the data the segments point
// into. Only what the loader and libelf++ look at is filled in.

#include <cstdint>
#include <vector>

#include <QByteArray>

struct TCraftSegment {
    uint32_t Paddr = 0;    // load address
    uint32_t Offset = 0;   // into the data after the program header table
    uint32_t Size = 0;     // file bytes
};

inline void CraftPut16(QByteArray &b, qsizetype At, uint16_t v)
{
    b[At] = char(v & 0xFF);
    b[At + 1] = char(v >> 8);
}

inline void CraftPut32(QByteArray &b, qsizetype At, uint32_t v)
{
    CraftPut16(b, At, uint16_t(v & 0xFFFF));
    CraftPut16(b, At + 2, uint16_t(v >> 16));
}

// Every segment a PT_LOAD (type 1) of Data's bytes.
inline QByteArray CraftElf(const std::vector<TCraftSegment> &Segments, const QByteArray &Data)
{
    constexpr qsizetype Ehdr = 52, Phdr = 32;
    const qsizetype DataAt = Ehdr + Phdr * qsizetype(Segments.size());
    QByteArray b(DataAt, '\0');
    b[0] = 0x7F, b[1] = 'E', b[2] = 'L', b[3] = 'F';
    b[4] = 1;   // 32-bit
    b[5] = 1;   // little-endian
    b[6] = 1;   // ELF version
    CraftPut16(b, 16, 2);     // executable
    CraftPut16(b, 18, 105);   // MSP430
    CraftPut32(b, 20, 1);     // version
    CraftPut32(b, 28, uint32_t(Ehdr));
    CraftPut16(b, 40, uint16_t(Ehdr));
    CraftPut16(b, 42, uint16_t(Phdr));
    CraftPut16(b, 44, uint16_t(Segments.size()));
    CraftPut16(b, 46, 40);
    for (size_t i = 0; i < Segments.size(); ++i) {
        const qsizetype At = Ehdr + Phdr * qsizetype(i);
        CraftPut32(b, At + 0, 1);
        CraftPut32(b, At + 4, uint32_t(DataAt) + Segments[i].Offset);
        CraftPut32(b, At + 8, Segments[i].Paddr);
        CraftPut32(b, At + 12, Segments[i].Paddr);
        CraftPut32(b, At + 16, Segments[i].Size);
        CraftPut32(b, At + 20, Segments[i].Size);
        CraftPut32(b, At + 24, 5);
    }
    return b + Data;
}
