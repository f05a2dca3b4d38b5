// Child programs on this host: the program found in the current directory or along PATH, run
// with the terminal in cooked mode and the live line as descriptor 3, or in DOSBox when it is a
// DOS program, its end turned into a DOS return value.
#pragma once

#include "pc/machine.h"

#include <functional>
#include <string>

namespace pc {

class Line;

// What a child needs from the rest of the host PC. Any part may be empty.
struct ChildHost {
    std::function<void()> release_terminal; // cooked mode, as the shell left it
    std::function<void()> reclaim_terminal; // raw again, repainted, the child's input dropped
    std::function<Line *()> live_line;      // the line of the open port, or nullptr
    std::function<bool()> live_telnet;      // whether that line's call is telnet-framed
};

enum class ProgramKind { Host, Dos };

// A name with a '/' is taken as it is; a bare name is looked for in the current directory, then
// in each directory of PATH in turn. What a file is comes from its first bytes: an ELF image or
// a "#!" script is a host program and counts only with its execute bit; anything else (an "MZ"
// executable, or a .COM, which has no header) is a DOS program, run in DOSBox, and needs only
// to be readable. False when no file counts.
bool find_program(const char *program, std::string &path, ProgramKind *kind = nullptr);

// One run of a child.
struct ChildRun {
    int live_fd = -1;      // the live line; for a host game descriptor 3, blocking while it runs
    bool telnet = false;   // the call is telnet-framed: the game gets a relay of its data only
    std::string problem;   // out: a line for standard error, once the terminal is handed back
    int ending_signal = 0; // out: SIGTERM or SIGHUP that came while the child ran, or 0
};

// Runs the program and waits for it: -1 when it is not found or cannot be started, else the
// exit code in the low byte, and 1 (SIGINT) or 2 (any other signal) in the high byte.
int run_child(const char *program, const char *const argv[], ChildRun &run);
int run_child(const char *program, const char *const argv[], int live_fd);

// The machine's spawner: the terminal handed to the child and taken back, the line's settings
// applied again afterwards; a SIGTERM or SIGHUP that came meanwhile is raised again then, so
// vtxlink ends as it would have.
void install_spawner(Machine &m, ChildHost host);

} // namespace pc
