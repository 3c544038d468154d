#pragma once
// What every loader family shares, and what the front-ends see of it: the
// families, the result of one exchange, the password and the address space.
// Each family's own protocol facts live in its folder (rom/romproto.h,
// f5/f5proto.h).

#include <array>
#include <cstdint>

#include "imagemap.h"

// The loader a chip carries: the ROM loader of the F1xx/F2xx/F4xx families
// (frames with a sync, rom/), or the newer one of the F5xx/F6xx/FRxx
// families (packets with a CRC, f5/). Auto: told apart by the first answer
// of each operation.
enum class TBslFamily : uint8_t { Rom, F5xx, Auto };

// The kind of chip, as far as its loader differs (one row of a family's
// variant table). Auto: the engine learns it from the loader's answers.
enum class TBslChip : uint8_t {
    Auto,
    F1xx,    // ROM loader, F1xx
    F2xx,    // ROM loader, F2xx
    F4xx,    // ROM loader, F4xx
    F5xx,    // F5xx/F6xx flash parts (loader 00.06 and later: the A parts)
    F543x,   // F543x without the A suffix (loader 00.01.01.01)
    Fr5xx,   // FR5xx/FR6xx FRAM parts
    Fr2xx,   // FR2xx/FR4xx FRAM parts
};

// How the newer family checks written blocks.
enum class TBslVerify : uint8_t { Crc, ReadBack };

// Result of one exchange with the bootstrap loader, as BslCommand and the
// block calls return it. brNak covers a refusal and a reply that came
// garbled alike; what it was stands in the session's record of the last
// exchange (TBslLast, bslsession.h), which the failure kinds are read from.
enum TBslResult : uint8_t {
    brOk = 0,      // acknowledged, or a well-formed data reply of the asked length
    brNak = 1,     // the loader refused, or a reply that is not the data asked for
    brFailed = 2,  // no sync answer, no reply, a reply of no known kind, or abort
};

namespace bsl {
constexpr uint16_t AddrPassword = 0xFFE0;   // interrupt vectors 0xFFE0..0xFFFF
constexpr int PasswordLen = 32;
constexpr uint8_t ErasedByte = 0xFF;        // what erased flash holds
// The addresses a project may carry (20 bits for the newer family).
constexpr uint32_t AddressSpace = TImageMap::AddressSpace;

// The password: the 32 bytes the chip holds at 0xFFE0..0xFFFF.
using TPassword = std::array<uint8_t, PasswordLen>;

// The password of an erased chip: every vector byte erased.
constexpr TPassword ErasedPassword()
{
    TPassword P{};
    for (uint8_t &B : P)
        B = ErasedByte;
    return P;
}
}  // namespace bsl
