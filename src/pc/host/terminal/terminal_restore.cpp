#include "pc/host/terminal/terminal_restore.h"

#include <csignal>
#include <cstring>
#include <unistd.h>

namespace pc {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
constexpr size_t kMaxBytes = 256;

volatile sig_atomic_t armed = 0;
int restore_fd = -1;
termios restore_modes;
char restore_bytes[kMaxBytes];
size_t restore_count = 0;
struct sigaction previous[sizeof kFatalSignals / sizeof kFatalSignals[0]];
bool installed = false;
alignas(16) char alternate_stack[64 * 1024]; // a stack overflow still gets the terminal back

extern "C" void restore_on_fatal(int signo) {
    if (armed) {
        armed = 0;
        ssize_t ignored = ::write(restore_fd, restore_bytes, restore_count);
        (void)ignored;
        ::tcsetattr(restore_fd, TCSANOW, &restore_modes);
    }
    // Back to the handler before ours (the default, or a sanitizer's); the signal is blocked
    // here, so it arrives there as this handler returns. A fault raises itself again anyway.
    for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i)
        if (kFatalSignals[i] == signo)
            ::sigaction(signo, &previous[i], nullptr);
    ::raise(signo);
}

void install() {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        stack_t mine{};
        mine.ss_sp = alternate_stack;
        mine.ss_size = sizeof alternate_stack;
        ::sigaltstack(&mine, nullptr);
    }
    for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i) {
        struct sigaction sa {};
        sa.sa_handler = restore_on_fatal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_ONSTACK;
        ::sigaction(kFatalSignals[i], &sa, &previous[i]);
    }
    installed = true;
}

} // namespace

void arm_terminal_restore(int fd, const termios &saved, const char *bytes, size_t count) {
    armed = 0;
    restore_fd = fd;
    restore_modes = saved;
    restore_count = count < kMaxBytes ? count : kMaxBytes;
    std::memcpy(restore_bytes, bytes, restore_count);
    if (!installed)
        install();
    armed = 1;
}

void disarm_terminal_restore() {
    armed = 0;
}

} // namespace pc
