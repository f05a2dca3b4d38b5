// The terminal handed back on a fatal signal (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL): the
// modes and the bytes are kept ready, the handler only writes and restores (both safe in a
// signal handler), then the signal goes on to what would have handled it.
#pragma once

#include <cstddef>
#include <termios.h>

namespace pc {

void arm_terminal_restore(int fd, const termios &saved, const char *bytes, size_t count);
void disarm_terminal_restore();

} // namespace pc
