// vtxlink: the program on the PC of this host.
#include <cstdio>
#include <cstring>

#include "pc/host/host_pc.h"
#include "shell/main_sequence.h"

#ifndef VTX_VERSION
#define VTX_VERSION "unknown"
#endif

namespace {

const char usage[] =
    "Usage: vtxlink [--help | --version]\n"
    "\n"
    "Prepares and starts a two-player modem game of Zarvonthelix: a full-screen form for the\n"
    "modem's settings, then a session that dials or answers a call and runs vtx.com on the\n"
    "live line. Run without arguments, in the directory that holds the game's files.\n"
    "\n"
    "Files in the current directory:\n"
    "  vtxlink.cfg    the settings: read at start, written at exit\n"
    "  vtxlink.ports  optional: what each COM port is wired to (built-in modem, serial, tcp)\n"
    "\n"
    "More: man vtxlink, or README.md in the source.\n";

// Arguments are looked at before the PC exists, so --help and --version never touch the
// terminal. 0 or 2 is the exit status; -1 means run the program.
int handle_arguments(int argc, char **argv) {
    if (argc < 2)
        return -1;
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs("vtxlink " VTX_VERSION "\n", stdout);
        return 0;
    }
    int bad = 1;
    while (bad < argc - 1 &&
           (std::strcmp(argv[bad], "--help") == 0 || std::strcmp(argv[bad], "--version") == 0))
        ++bad;
    std::fprintf(stderr, "vtxlink: unexpected argument '%s'\n", argv[bad]);
    std::fputs(usage, stderr);
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    int status = handle_arguments(argc, argv);
    if (status >= 0)
        return status;
    pc::HostPc pc;
    return vtxlink_main();
}
