// A Windows console program that runs the whole programming sequence of the
// loader engine on one COM port, for the Wine tests: the project model, the
// engine and the Win32 serial binding together, as a Windows front-end uses
// them.
//
//   bsl_wintest PORT PROJECT PATCH
//
// Prints every log line, and every box as "box: TEXT"; when the port cannot
// be used, "port: " and the binding's reason. Exit code 0 when the chip was
// programmed, verified and started; 1 when the run failed; 3 when the port
// could not be opened or set up; 4 when the project is not complete.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bslengine.h"
#include "molvarprj.h"
#include "sio.h"
#include "sio_api.h"

namespace {

class TPrintHost final : public TBslHost
{
public:
    void Log(const std::string &Line) override { std::printf("%s\n", Line.c_str()); }
    void MessageBox(const std::string &Text, const std::string &) override { std::printf("box: %s\n", Text.c_str()); }
    void ErrorDialog(const std::string &Text) override { std::printf("box: %s\n", Text.c_str()); }
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4)
        return 2;
    const int port = std::atoi(argv[1]);
    TMolvarProject project;
    project.LoadFromFile(argv[2]);
    if (!project.Complete)
        return 4;

    TPrintHost host;
    TBslEngine engine(SioBinding(), host, port);
    if (engine.OpenPort() != TBslOpen::Ready) {
        std::printf("port: %s\n", SioBinding().sio_LastErrorText(port).c_str());
        return 3;
    }
    TMolvarProject patch;
    patch.LoadFromFile(argv[3]);
    const bool done = engine.ProgramDevice(project, patch);
    engine.ClosePort();
    return done ? 0 : 1;
}
