#include "pc/host/host_pc.h"

#include "pc/host/clock.h"
#include "pc/host/signals.h"
#include "pc/host/spawn.h"

#include <csignal>
#include <cstdlib>

namespace pc {

namespace {

constexpr size_t kTypeAhead = 64; // keys beyond wait in the terminal until the program reads

// SIGTERM, SIGHUP and SIGQUIT end the program as a quit would: it saves what it must, the
// devices hand back the terminal and hang up, and the status is 1.
void terminate_cleanly() {
    Machine &m = machine();
    if (auto routine = m.terminate_routine) {
        m.terminate_routine = nullptr;
        routine();
    }
    m.exit(1);
}

} // namespace

HostPc::HostPc() {
    machine_ = std::make_unique<Machine>(std::make_unique<HostClock>());
    Machine &m = *machine_;
    set_machine(&m);
    m.set_time_of_day_at_start(HostClock::time_of_day_us());
    m.exit_hook = [](int status) {
        pc::machine().hand_back_output();
        std::exit(status);
    };
    install_dos(m);
    install_signal_pipe(m);
    for (int signo : {SIGTERM, SIGHUP, SIGQUIT})
        on_signal(signo, terminate_cleanly);
    video_ = std::make_unique<VideoAdapter>(m);
    keyboard_ = std::make_unique<BiosKeyboard>(m, kTypeAhead);
    on_signal(SIGINT, [this] { keyboard_->note_break(); }); // Ctrl-Break from outside
    terminal_ = std::make_unique<Terminal>(m, *video_, *keyboard_);
    install_spawner(
        m, ChildHost{[this] { terminal_->release(); }, [this] { terminal_->reclaim(); }, nullptr});
}

HostPc::~HostPc() {
    terminal_.reset();
    keyboard_.reset();
    video_.reset();
    set_machine(nullptr);
}

} // namespace pc
