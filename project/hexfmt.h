#pragma once
// The one place of hexadecimal digits. Output: upper-case digits, two per
// byte, at least four (zero-padded) per address or size; input: the value of
// one digit. Plain std::string so the model, the loader engine and every
// front-end share it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "hexdigit.h"

inline std::string HexByte(uint8_t Value)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    return std::string{Digits[Value >> 4], Digits[Value & 0x0F]};
}

// At least four digits; more when the value needs them (10000 -> "10000").
inline std::string HexWord(uint64_t Value)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string s;
    do {
        s.insert(s.begin(), Digits[Value & 0x0F]);
        Value >>= 4;
    } while (Value != 0);
    if (s.size() < 4)
        s.insert(0, 4 - s.size(), '0');
    return s;
}

// Bytes as "XX XX XX " (each byte followed by one blank), as the traffic log wants.
inline std::string HexBytesSpaced(const uint8_t *Data, size_t Count)
{
    std::string s;
    s.reserve(Count * 3);
    for (size_t i = 0; i < Count; ++i) {
        s += HexByte(Data[i]);
        s += ' ';
    }
    return s;
}

