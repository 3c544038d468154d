// ELF input where libelf++ is not built (Windows): an ELF file (told by its
// content, whatever its name) is refused with the reason, like any file that
// cannot be loaded, before a port is opened. Every other format works as
// everywhere else.

#include "prjimage.h"

bool ParseElfImage(const std::string &, const std::string &Path, TMolvarProject &Project, TImageFault &Fault,
                   TLoadStop)
{
    Project.Clear();
    Fault = {};
    Fault.File = Path;
    Fault.Reason = "ELF input is not available in this build (convert the file to Intel HEX, e.g. with objcopy "
                   "-O ihex)";
    return false;
}
