// Motorola S-records into the project model, and the writer of the format.
//
// A record is one line:  "S" T CC AAAA.. DD.. KK  in hexadecimal digits (either
// case), where T is the type digit, CC counts the bytes after it (address,
// data and checksum), the address is 2, 3 or 4 bytes wide by the type, and
// KK makes the sum of every byte from CC on FF modulo 256 (it is the ones'
// complement of the sum of the others). Types read:
//   S0 header (address 0000; its text is ignored)
//   S1 S2 S3 data at a 16-, 24- or 32-bit address
//   S5 S6 the count of data records so far, in a 16- or 24-bit field:
//         a count that does not match is refused (records were lost)
//   S7 S8 S9 end, with a 32-, 24- or 16-bit start address (ignored: the
//         MSP430 starts at its reset vector)
//   S4 is reserved: refused, as is any other type.
// Addresses are 20 bits wide: a data byte above FFFFF is refused with its
// line. Blank lines are skipped; spaces and tabs around a record are allowed.
// The end record may be missing (srec_cat writes none when the input names no
// start address), but after one only blank lines may follow (and Ctrl-Z or
// NUL padding), as in Intel HEX.

#include "imagemap.h"
#include "textlines.h"
#include "prjimage.h"

#include "hexfmt.h"

#include <algorithm>

namespace {

using textlines::Empty;
using textlines::LineName;
using textlines::StopCheckLines;


// The width of a record type's address field in bytes; 0: no such type.
size_t AddressBytesOf(int Type)
{
    switch (Type) {
    case 0: case 1: case 5: case 9: return 2;
    case 2: case 6: case 8: return 3;
    case 3: case 7: return 4;
    default: return 0;
    }
}

}  // namespace

bool ParseSRecord(const std::string &Text, const std::string &Path, TMolvarProject &Project, TImageFault &Fault,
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
    bool Ended = false;
    int EndLine = 0, LineNo = 0, Records = 0;
    uint64_t DataRecords = 0;
    std::vector<uint8_t> Rec;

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
                return Refuse(LineNo, "more after the end record of line " + std::to_string(EndLine)
                                          + " (two files joined?); a file ends with that record");
            continue;
        }
        Line = textlines::TrimBlanks(Line);
        if (Line.empty())
            continue;
        if (Line.size() < 2 || Line[0] != 'S' || Line[1] < '0' || Line[1] > '9')
            return Refuse(LineNo, "a record begins with \"S\" and its type digit; this line begins with "
                                      + QuoteFileBytes(Line.substr(0, 2)));
        const int Type = Line[1] - '0';
        const size_t AddressBytes = AddressBytesOf(Type);
        if (AddressBytes == 0)
            return Refuse(LineNo, "unknown record type S" + std::to_string(Type));

        if (const std::string Why = textlines::HexRecordBytes(Line, 2, Rec); !Why.empty())
            return Refuse(LineNo, Why);
        if (Rec.size() < 2 + AddressBytes)
            return Refuse(LineNo, "a record of type S" + std::to_string(Type) + " this short holds no count, "
                                      + std::to_string(AddressBytes) + "-byte address and checksum");
        const size_t Count = Rec[0];
        if (Rec.size() != Count + 1)
            return Refuse(LineNo, "the record's count says " + std::to_string(Count) + " bytes follow it but "
                                      + std::to_string(Rec.size() - 1) + " do");
        uint8_t Sum = 0;
        for (size_t i = 0; i + 1 < Rec.size(); ++i)
            Sum = uint8_t(Sum + Rec[i]);
        const uint8_t Want = uint8_t(~Sum);
        if (Rec.back() != Want)
            return Refuse(LineNo, "checksum " + HexByte(Rec.back()) + " is wrong; the record's bytes need "
                                      + HexByte(Want));
        uint64_t Address = 0;
        for (size_t i = 0; i < AddressBytes; ++i)
            Address = Address << 8 | Rec[1 + i];
        const uint8_t *Data = Rec.data() + 1 + AddressBytes;
        const size_t DataCount = Count - AddressBytes - 1;
        ++Records;

        switch (Type) {
        case 0:
            break;
        case 1: case 2: case 3:
            ++DataRecords;
            for (size_t i = 0; i < DataCount; ++i) {
                const std::string Why = Map.Put(Address + i, Data[i], LineNo);
                if (!Why.empty())
                    return Refuse(LineNo, Why);
            }
            break;
        case 5: case 6:
            if (DataCount != 0)
                return Refuse(LineNo, "a count record (S" + std::to_string(Type) + ") holds no data bytes, not "
                                          + std::to_string(DataCount));
            if (Address != DataRecords)
                return Refuse(LineNo, "the count record says " + std::to_string(Address)
                                          + " data records, but the file has " + std::to_string(DataRecords)
                                          + " before it (records lost?)");
            break;
        default:   // 7, 8, 9
            if (DataCount != 0)
                return Refuse(LineNo, "an end record (S" + std::to_string(Type) + ") holds no data bytes, not "
                                          + std::to_string(DataCount));
            Ended = true;
            EndLine = LineNo;
            break;
        }
    }
    if (Records == 0)
        return Refuse(0, "the file is empty: it holds no S-record");

    Map.ToBlocks(Project);
    Project.Name = ImageName(Path);
    Project.FileName = Path;
    Project.Complete = true;
    return true;
}

namespace {

std::string Record(int Type, size_t AddressBytes, uint32_t Address, const uint8_t *Data, size_t Count)
{
    std::vector<uint8_t> Bytes;
    Bytes.push_back(uint8_t(AddressBytes + Count + 1));
    for (size_t i = AddressBytes; i-- > 0;)
        Bytes.push_back(uint8_t(Address >> (8 * i)));
    Bytes.insert(Bytes.end(), Data, Data + Count);
    uint8_t Sum = 0;
    for (uint8_t b : Bytes)
        Sum = uint8_t(Sum + b);
    Bytes.push_back(uint8_t(~Sum));
    std::string Line = "S" + std::to_string(Type);
    for (uint8_t b : Bytes)
        Line += HexByte(b);
    return Line + "\r\n";
}

}  // namespace

std::string SRecordText(const TMolvarProject &Project, int AddressBytes)
{
    constexpr size_t BytesPerRecord = 16;
    constexpr size_t HeaderLimit = 64;
    uint64_t Top = 0;   // the highest address of any byte
    for (const auto &B : Project.Blocks)
        if (B->Size > 0)
            Top = std::max<uint64_t>(Top, uint64_t(uint32_t(B->Address)) + uint32_t(B->Size) - 1);
    const int Need = Top <= 0xFFFF ? 2 : Top <= 0xFFFFFF ? 3 : 4;
    const int Width = std::clamp(std::max(AddressBytes, Need), 2, 4);

    std::string Name = Project.Name.substr(0, HeaderLimit);
    std::string Text = Record(0, 2, 0, reinterpret_cast<const uint8_t *>(Name.data()), Name.size());
    uint64_t Count = 0;
    std::vector<uint8_t> Chunk;
    for (const auto &B : Project.Blocks)
        for (int32_t i = 0; i < B->Size; i += int32_t(BytesPerRecord)) {
            const size_t n = std::min<size_t>(BytesPerRecord, size_t(B->Size - i));
            Chunk.clear();
            for (size_t k = 0; k < n; ++k)
                Chunk.push_back(B->GetByte(i + int32_t(k)));
            Text += Record(Width - 1, size_t(Width), uint32_t(B->Address + i), Chunk.data(), n);
            ++Count;
        }
    if (Count <= 0xFFFF)
        Text += Record(5, 2, uint32_t(Count), nullptr, 0);
    else
        Text += Record(6, 3, uint32_t(Count), nullptr, 0);
    Text += Record(11 - Width, size_t(Width), 0, nullptr, 0);
    return Text;
}
