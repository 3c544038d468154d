// Raw binary images: the file's bytes in a row from an address the caller
// gives (the command line's --offset), and the writer of the format.

#include "imagemap.h"
#include "prjimage.h"

#include "hexfmt.h"

#include <algorithm>

bool ParseBinaryImage(const std::string &Bytes, uint32_t Offset, const std::string &Path, TMolvarProject &Project,
                      TImageFault &Fault)
{
    Project.Clear();
    Fault = {};
    Fault.File = Path;
    if (uint64_t(Offset) + Bytes.size() > TImageMap::AddressSpace) {
        Fault.Reason = "its " + std::to_string(Bytes.size()) + " bytes from " + HexWord(Offset)
                       + " run past FFFFF (addresses are 20 bits wide)";
        return false;
    }
    if (!Bytes.empty())
        Project.Blocks.push_back(MakeBlock(Offset, reinterpret_cast<const uint8_t *>(Bytes.data()), Bytes.size()));
    Project.Name = ImageName(Path);
    Project.FileName = Path;
    Project.Complete = true;
    return true;
}

std::string BinaryImageBytes(const TMolvarProject &Project)
{
    int64_t Low = -1, High = -1;
    for (const auto &B : Project.Blocks)
        if (B->Size > 0) {
            Low = Low < 0 ? B->Address : std::min<int64_t>(Low, B->Address);
            High = std::max<int64_t>(High, int64_t(B->Address) + B->Size);
        }
    if (Low < 0)
        return {};
    std::string Out(size_t(High - Low), char(0xFF));
    for (const auto &B : Project.Blocks)
        for (int32_t i = 0; i < B->Size; ++i)
            Out[size_t(B->Address - Low + i)] = char(B->GetByte(i));
    return Out;
}
