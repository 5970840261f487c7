// The vorlik command line. For now it answers `version` and `help`; the
// other commands arrive with the engine they drive.
#include <cstdio>
#include <string>
#include <string_view>

namespace vorlik {

constexpr const char* kEngineVersion = "0.1.0";

constexpr const char* kUsage =
    "vorlik — jewelry CAD engine (millimetres)\n"
    "\n"
    "USAGE\n"
    "  vorlik version                  print the version line\n"
    "\n"
    "This build has only the geometry kernel's foundation; the other commands\n"
    "are not built yet.\n";

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const std::string_view word = argv[1];
    if (word == "version" || word == "--version") {
        std::printf("vorlik 1.0.9 (engine %s)\n", kEngineVersion);
        return 0;
    }
    if (word == "help" || word == "--help" || word == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::fputs(kUsage, stderr);
    std::fputs("\n", stderr);
    return 1;
}

}  // namespace vorlik

int main(int argc, char** argv) { return vorlik::main(argc, argv); }
