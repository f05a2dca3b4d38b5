// Host signals, turned into PC events: each handler only writes the signal's number to a pipe
// that the PC watches, so the work runs at the PC's next wait, never inside the handler.
#pragma once

#include "pc/machine.h"

#include <functional>

namespace pc {

void install_signal_pipe(Machine &m);
void on_signal(int signo, std::function<void()> action);

} // namespace pc
