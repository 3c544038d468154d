// Intel HEX into the project model.
//
// A record is one line:  ":" LL AAAA TT DD... CC  in hexadecimal digits (either
// case), where LL counts the data bytes DD, AAAA is a 16-bit address or
// offset, TT the record type, and CC makes the sum of all the record's bytes 0
// modulo 256. Types read:
//   00 data at (base + AAAA); 01 end of file (LL 00);
//   02 extended segment address: base := DDDD * 16, and offsets wrap within
//      the 64 KB segment; 04 extended linear address: base := DDDD << 16, and
//      addresses run on linearly (a record whose offsets pass FFFF goes on
//      into the next 64 KB, as the format defines linear addresses);
//   03 and 05 (start address for a CPU that has one; the MSP430 starts at its
//      reset vector) are checked and ignored.
// Addresses are 20 bits wide: a data byte above FFFFF is refused with its
// line (the address is worked out in 64 bits, so a base of FFFF0000 never
// wraps round to 0). Blank lines are skipped; spaces and tabs around a record are allowed. The
// end-of-file record must be there: a file cut short is refused. After it
// only blank lines may follow (and the DOS end-of-file mark, Ctrl-Z, or NUL
// padding): anything else is refused with its line, since two files joined
// end to end would otherwise lose the second one without a word.

#include "imagemap.h"
#include "textlines.h"
#include "prjimage.h"

#include "hexfmt.h"

#include <algorithm>

namespace {

using textlines::Empty;
using textlines::LineName;
using textlines::StopCheckLines;

enum : uint8_t {
    recData = 0x00,
    recEndOfFile = 0x01,
    recExtSegment = 0x02,
    recStartSegment = 0x03,
    recExtLinear = 0x04,
    recStartLinear = 0x05,
};
constexpr size_t RecordOverhead = 5;   // LL, AAAA (2), TT, CC

}  // namespace

bool ParseIntelHex(const std::string &Text, const std::string &Path, TMolvarProject &Project, TImageFault &Fault,
                   TLoadStop Stop)
{
    Project.Clear();
    Fault = {};
    Fault.File = Path;
    auto Refuse = [&](int Line, std::string Reason) {
        Fault.Line = Line;
        Fault.Reason = std::move(Reason);
        Project.Clear();
        return false;
    };

    TImageMap Map;
    Map.PlaceName = LineName;
    uint32_t Base = 0;
    bool SegmentMode = false;   // offsets wrap at 64 KB after an 02 record
    bool Ended = false;
    int EndLine = 0;   // the line of the end-of-file record
    std::vector<uint8_t> Rec;

    int LineNo = 0;
    textlines::TLines Lines(Text);
    std::string_view Line;
    while (Lines.Next(Line, LineNo)) {
        if (LineNo % StopCheckLines == 0 && Stop && Stop->load()) {
            Refuse(LineNo, "the load was interrupted");
            Fault.Interrupted = true;
            return false;
        }
        if (Ended) {
            if (!Empty(Line))
                return Refuse(LineNo, "more after the end-of-file record of line " + std::to_string(EndLine)
                                          + " (two files joined?); a file ends with that record");
            continue;
        }

        Line = textlines::TrimBlanks(Line);
        if (Line.empty())
            continue;
        if (Line.front() != ':')
            return Refuse(LineNo,
                          "a record begins with \":\"; this line begins with " + QuoteFileBytes(Line.substr(0, 1)));

        if (const std::string Why = textlines::HexRecordBytes(Line, 1, Rec); !Why.empty())
            return Refuse(LineNo, Why);
        if (Rec.size() < RecordOverhead)
            return Refuse(LineNo, "a record this short holds no length, address, type and checksum");
        const size_t Count = Rec[0];
        if (Rec.size() != Count + RecordOverhead)
            return Refuse(LineNo, "the record says " + std::to_string(Count) + " data bytes but holds "
                                      + std::to_string(int(Rec.size()) - int(RecordOverhead)));
        uint8_t Sum = 0;
        for (uint8_t b : Rec)
            Sum = uint8_t(Sum + b);
        if (Sum != 0) {
            const uint8_t Want = uint8_t(Rec.back() - Sum);
            return Refuse(LineNo, "checksum " + HexByte(Rec.back()) + " is wrong; the record's bytes need "
                                      + HexByte(Want));
        }

        const uint16_t Offset = uint16_t(Rec[1] << 8 | Rec[2]);
        const uint8_t Type = Rec[3];
        const uint8_t *Data = Rec.data() + 4;
        auto NeedCount = [&](size_t Want) {
            return Count == Want ? std::string()
                                 : "a record of type " + HexByte(Type) + " holds " + std::to_string(Want)
                                       + " data bytes, not " + std::to_string(Count);
        };
        switch (Type) {
        case recData:
            for (size_t i = 0; i < Count; ++i) {
                const uint64_t Address =
                    SegmentMode ? uint64_t(Base) + ((Offset + i) & 0xFFFF) : uint64_t(Base) + Offset + i;
                const std::string Why = Map.Put(Address, Data[i], LineNo);
                if (!Why.empty())
                    return Refuse(LineNo, Why);
            }
            break;
        case recEndOfFile:
            if (const std::string Why = NeedCount(0); !Why.empty())
                return Refuse(LineNo, Why);
            Ended = true;
            EndLine = LineNo;
            break;
        case recExtSegment:
        case recExtLinear:
            if (const std::string Why = NeedCount(2); !Why.empty())
                return Refuse(LineNo, Why);
            SegmentMode = Type == recExtSegment;
            Base = SegmentMode ? uint32_t(Data[0] << 8 | Data[1]) << 4 : uint32_t(Data[0] << 8 | Data[1]) << 16;
            break;
        case recStartSegment:
        case recStartLinear:
            if (const std::string Why = NeedCount(4); !Why.empty())
                return Refuse(LineNo, Why);
            break;
        default:
            return Refuse(LineNo, "unknown record type " + HexByte(Type));
        }
    }
    if (!Ended)
        return Refuse(LineNo, LineNo == 0 ? "the file is empty: no end-of-file record (:00000001FF)"
                                          : "no end-of-file record (:00000001FF): the file is cut short");

    Map.ToBlocks(Project);
    Project.Name = ImageName(Path);
    Project.FileName = Path;
    Project.Complete = true;
    return true;
}

namespace {

std::string HexRecord(uint8_t Type, uint16_t Offset, const uint8_t *Data, size_t Count)
{
    std::vector<uint8_t> Bytes{uint8_t(Count), uint8_t(Offset >> 8), uint8_t(Offset), Type};
    Bytes.insert(Bytes.end(), Data, Data + Count);
    uint8_t Sum = 0;
    for (uint8_t b : Bytes)
        Sum = uint8_t(Sum + b);
    Bytes.push_back(uint8_t(-Sum));
    std::string Line = ":";
    for (uint8_t b : Bytes)
        Line += HexByte(b);
    return Line + "\r\n";
}

}  // namespace

std::string IntelHexText(const TMolvarProject &Project)
{
    constexpr uint32_t BytesPerRecord = 16;
    std::string Text;
    uint32_t Upper = 0;   // the upper 16 bits the last 04 record set (0 at the start)
    std::vector<uint8_t> Chunk;
    for (const auto &B : Project.Blocks)
        for (int32_t i = 0; i < B->Size;) {
            const uint32_t Address = uint32_t(B->Address + i);
            if (Address >> 16 != Upper) {
                Upper = Address >> 16;
                const uint8_t Base[2] = {uint8_t(Upper >> 8), uint8_t(Upper)};
                Text += HexRecord(recExtLinear, 0, Base, 2);
            }
            // A record never runs past the end of its 64 KB.
            const uint32_t n = std::min({BytesPerRecord, uint32_t(B->Size - i), 0x10000 - (Address & 0xFFFF)});
            Chunk.clear();
            for (uint32_t k = 0; k < n; ++k)
                Chunk.push_back(B->GetByte(i + int32_t(k)));
            Text += HexRecord(recData, uint16_t(Address), Chunk.data(), n);
            i += int32_t(n);
        }
    return Text + HexRecord(recEndOfFile, 0, nullptr, 0);
}
