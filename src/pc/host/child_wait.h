// Waiting for a child program as a shell's job supervisor would, while a relay (if any) moves
// the live line's bytes: a child that stops stops vtxlink too, so the shell gets the terminal,
// and vtxlink continues it when it is continued itself; SIGTERM and SIGHUP are passed on, and a
// child that still runs a few seconds later is killed.
#pragma once

#include "pc/host/signals.h"

#include <sys/types.h>

namespace pc {

class GameRelay;

struct ChildEnd {
    int status = 0;        // as waitpid gives it
    int ending_signal = 0; // SIGTERM or SIGHUP that came for vtxlink meanwhile, or 0
};

constexpr int kChildGraceMs = 3000; // from the passed-on signal to SIGKILL

// Made before the fork, so that a signal sent as soon as the child runs is heard; SIGTSTP is
// the child's business meanwhile: vtxlink stops when the child does, not before.
class ChildSupervisor {
  public:
    ChildSupervisor() : diverted_{SIGCHLD, SIGTERM, SIGHUP, SIGTSTP} {}
    ChildEnd wait(pid_t pid, GameRelay *relay);

  private:
    SignalDiversion diverted_;
};

} // namespace pc
