#include "pc/host/host_pc.h"

#include "pc/host/clock.h"
#include "pc/host/lines/line_serial.h"
#include "pc/host/lines/line_tcp.h"
#include "pc/host/modem/modem.h"
#include "pc/host/signals.h"
#include "pc/host/spawn.h"

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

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

// The line a port's wiring asks for; the built-in modem plugs in here.
std::unique_ptr<Line> make_line(Machine &m, int n, const PortsConfig &config) {
    const PortWiring &w = config.ports[size_t(n - 1)];
    std::string name = "COM" + std::to_string(n);
    switch (w.kind) {
    case LineKind::Serial:
        return std::make_unique<SerialLine>(m, name, w.target);
    case LineKind::Tcp:
        return std::make_unique<TcpLine>(m, name, w.target);
    case LineKind::Modem:
        return std::make_unique<Modem>(m, ModemWiring{.com = n,
                                                      .listen = w.listen,
                                                      .telnet = w.telnet,
                                                      .phone_book = config.phone_book});
    case LineKind::None:
        break;
    }
    return std::make_unique<NoLine>();
}

} // namespace

// vtxlink.ports is read at boot; what is wrong with it is told once the terminal is handed
// back at the end, so the program's screens stay as they are.
void HostPc::wire_ports() {
    Machine &m = *machine_;
    auto problems = std::make_shared<std::vector<std::string>>();
    ports_ = read_ports_file("vtxlink.ports",
                             [&](const std::string &line) { problems->push_back(line); });
    if (!problems->empty())
        m.at_exit.push_back([problems] {
            for (auto &line : *problems)
                pc::machine().report(line);
        });

    for (int n = 1; n <= 4; ++n) {
        size_t i = size_t(n - 1);
        uarts_[i]->set_irq(ports_.ports[i].irq);
        lines_[i] = make_line(m, n, ports_);
        uarts_[i]->attach(lines_[i].get());
    }
    m.at_exit.push_back([this] {
        for (auto &line : lines_)
            line->hang_up();
    });
}

Line *HostPc::live_line() {
    for (size_t i = 0; i < 4; ++i)
        if ((uarts_[i]->mcr() & (Uart8250::MCR_DTR | Uart8250::MCR_LOOP)) == Uart8250::MCR_DTR)
            return lines_[i].get();
    return nullptr;
}

HostPc::HostPc() : Board(std::make_unique<HostClock>(), kTypeAhead) {
    Machine &m = *machine_;
    files_ = std::make_unique<HostFiles>(m);
    output_ = std::make_unique<HostOutput>(m);
    m.files = files_.get();
    m.output = output_.get();
    m.set_time_of_day_at_start(HostClock::time_of_day_us());
    m.set_batch_us(HostClock::kBatchUs);
    m.set_clock_stride(HostClock::kClockStride);
    m.exit_hook = [](int status) {
        pc::machine().hand_back_output();
        std::exit(status);
    };
    wire_ports();
    install_signal_pipe(m);
    for (int signo : {SIGTERM, SIGHUP, SIGQUIT})
        on_signal(signo, terminate_cleanly);
    on_signal(SIGINT, [this] { keyboard_->note_break(); }); // Ctrl-Break from outside
    terminal_ = std::make_unique<Terminal>(m, *video_, *keyboard_);
    install_spawner(m, ChildHost{[this] { terminal_->release(); }, [this] { terminal_->reclaim(); },
                                 [this] { return live_line(); },
                                 [this] {
                                     // Telnet framing is the built-in modem's alone.
                                     Line *live = live_line();
                                     for (size_t i = 0; i < 4; ++i)
                                         if (lines_[i].get() == live)
                                             return ports_.ports[i].kind == LineKind::Modem &&
                                                    ports_.ports[i].telnet;
                                     return false;
                                 }});
}

HostPc::~HostPc() {
    unplug_lines();
    lines_ = {};
    terminal_.reset();
    machine_->files = nullptr;
    machine_->output = nullptr;
}

} // namespace pc
