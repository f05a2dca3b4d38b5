/*
 * Carries signals out of their handlers through two separate pipes, one byte per signal holding
 * its number. The first serves the Machine's loop, which runs the action registered with
 * on_signal(); install_signal_pipe() has to come first, or the handler has no pipe to write to.
 * The second exists only while a SignalDiversion lives and is read through next().
 */
#include "pc/host/signals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <unistd.h>

namespace pc {

namespace {

int pipe_fds[2] = {-1, -1};
std::map<int, std::function<void()>> actions;

extern "C" void note_signal(int signo) {
    unsigned char byte = uint8_t(signo);
    ssize_t ignored = ::write(pipe_fds[1], &byte, 1);
    (void)ignored; // a full pipe already holds a wake-up
}

} // namespace

void install_signal_pipe(Machine &m) {
    if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    // A write to a closed connection now fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    m.watch(pipe_fds[0], POLLIN, [](short) {
        unsigned char byte;
        while (::read(pipe_fds[0], &byte, 1) == 1) {
            auto it = actions.find(byte);
            if (it != actions.end())
                it->second();
        }
    });
}

void on_signal(int signo, std::function<void()> action) {
    // Stored before the handler goes in, so the first signal already finds its action; a second
    // call for the same signal replaces it.
    actions[signo] = std::move(action);
    struct sigaction sa {};
    sa.sa_handler = note_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(signo, &sa, nullptr);
}

} // namespace pc

namespace pc {

namespace {

int diversion_write_fd = -1;

extern "C" void note_diverted_signal(int signo) {
    int saved_errno = errno;
    unsigned char byte = uint8_t(signo);
    ssize_t ignored = ::write(diversion_write_fd, &byte, 1);
    (void)ignored;
    errno = saved_errno;
}

} // namespace

SignalDiversion::SignalDiversion(std::initializer_list<int> signals) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    read_fd_ = fds[0];
    // Set before any handler is installed, since the handler writes to it.
    diversion_write_fd = fds[1];
    struct sigaction sa {};
    sa.sa_handler = note_diverted_signal;
    sigemptyset(&sa.sa_mask);
    // SA_NOCLDSTOP is left out, so SIGCHLD also comes when a child stops.
    sa.sa_flags = SA_RESTART;
    sigset_t heard;
    sigemptyset(&heard);
    for (int signo : signals) {
        struct sigaction old {};
        sigaction(signo, &sa, &old);
        saved_.emplace_back(signo, old);
        sigaddset(&heard, signo);
    }
    // A mask inherited from whoever started vtxlink must not keep them away.
    sigprocmask(SIG_UNBLOCK, &heard, &saved_mask_);
}

SignalDiversion::~SignalDiversion() {
    // The old handlers return before the pipe closes, so no diverted signal can write to a closed
    // descriptor.
    for (auto &[signo, old] : saved_)
        sigaction(signo, &old, nullptr);
    if (!saved_.empty())
        sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
    if (read_fd_ >= 0) {
        ::close(read_fd_);
        ::close(diversion_write_fd);
        diversion_write_fd = -1;
    }
}

int SignalDiversion::next() {
    unsigned char byte;
    return read_fd_ >= 0 && ::read(read_fd_, &byte, 1) == 1 ? byte : 0;
}

// exec keeps ignored signals and the mask, so both are reset here; the mask goes last, so a
// pending signal meets its default action.
void restore_default_signals() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int signo : {SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGHUP, SIGTSTP, SIGCHLD})
        sigaction(signo, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

} // namespace pc
