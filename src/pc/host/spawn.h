// Child programs on this host: the program found along PATH, run with the terminal in cooked
// mode and the live line as descriptor 3, its end turned into a DOS return value.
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
};

// A name with a '/' is taken as it is; a bare name is looked for in the current directory, then
// in each directory of PATH in turn. Only executable regular files count. False when none is.
bool find_program(const char *program, std::string &path);

// Runs the program and waits for it: -1 when it is not found or cannot be started, else the
// exit code in the low byte, and 1 (SIGINT) or 2 (any other signal) in the high byte. live_fd,
// if not -1, becomes the child's descriptor 3, blocking while the child has it.
int run_child(const char *program, const char *const argv[], int live_fd);

// The machine's spawner: the terminal handed to the child and taken back, the line's settings
// applied again afterwards.
void install_spawner(Machine &m, ChildHost host);

} // namespace pc
