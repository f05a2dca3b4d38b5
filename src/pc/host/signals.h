// Host signals, turned into PC events: each handler only writes the signal's number to a pipe
// that the PC watches, so the work runs at the PC's next wait, never inside the handler.
#pragma once

#include "pc/machine.h"

#include <csignal>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

namespace pc {

void install_signal_pipe(Machine &m);
void on_signal(int signo, std::function<void()> action);

// In a child between fork and exec (async-signal-safe): every signal vtxlink handles or ignores
// back to its default, none blocked, as a program expects to start.
void restore_default_signals();

} // namespace pc

namespace pc {

// While one lives, the signals it names go to a pipe of its own instead of the PC's, and
// SIGCHLD reports a child's stop as well as its end. The spawner waits on it while a child runs
// and the PC's loop is still. One at a time.
class SignalDiversion {
  public:
    explicit SignalDiversion(std::initializer_list<int> signals);
    ~SignalDiversion(); // the dispositions as they were; a signal still in the pipe is dropped
    SignalDiversion(const SignalDiversion &) = delete;
    SignalDiversion &operator=(const SignalDiversion &) = delete;
    int fd() const { return read_fd_; }
    // The number of a signal that came, or 0 when none waits.
    int next();

  private:
    int read_fd_ = -1;
    std::vector<std::pair<int, struct sigaction>> saved_;
    sigset_t saved_mask_;
};

} // namespace pc
