#include "pc/host/signals.h"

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
    actions[signo] = std::move(action);
    struct sigaction sa {};
    sa.sa_handler = note_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(signo, &sa, nullptr);
}

} // namespace pc
