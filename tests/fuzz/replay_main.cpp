// Runs the fuzz target once over every file given, or every file of every
// folder given: the seed corpus as a plain test, built with any compiler.
// Exit status 0 when all inputs ran; a broken check aborts.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size);

int main(int argc, char **argv)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> Files;
    for (int i = 1; i < argc; ++i) {
        if (fs::is_directory(argv[i])) {
            for (const auto &e : fs::directory_iterator(argv[i]))
                if (e.is_regular_file())
                    Files.push_back(e.path());
        } else {
            Files.emplace_back(argv[i]);
        }
    }
    if (Files.empty()) {
        std::fprintf(stderr, "usage: %s FILE-OR-FOLDER...\n", argv[0]);
        return 2;
    }
    for (const fs::path &f : Files) {
        std::ifstream In(f, std::ios::binary);
        if (!In) {
            std::fprintf(stderr, "cannot read %s\n", f.c_str());
            return 1;
        }
        const std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(Bytes.data()), Bytes.size());
    }
    std::printf("%zu inputs ran\n", Files.size());
    return 0;
}
