#pragma once
// The one place that formats hexadecimal output: upper-case digits, two per
// byte, at least four (zero-padded) per address or size.

#include <cstdint>
#include <QString>

inline QString HexByte(uint8_t Value)
{
    return QStringLiteral("%1").arg(Value, 2, 16, QLatin1Char('0')).toUpper();
}

// At least four digits; more when the value needs them (10000 -> "10000").
inline QString HexWord(uint32_t Value)
{
    return QStringLiteral("%1").arg(Value, 4, 16, QLatin1Char('0')).toUpper();
}

// Bytes as "XX XX XX " (each byte followed by one blank), as the traffic log wants.
inline QString HexBytesSpaced(const uint8_t *Data, int Count)
{
    QString s;
    s.reserve(Count * 3);
    for (int i = 0; i < Count; ++i) {
        s += HexByte(Data[i]);
        s += QLatin1Char(' ');
    }
    return s;
}
