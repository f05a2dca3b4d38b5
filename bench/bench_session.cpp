// The session on the real binary: vtxlink in a pty, its COM1 wired by vtxlink.ports to a TCP
// stream whose other end is this benchmark, playing the modem.
//
// ConnectResponseToConnectedPath: from the last byte of "CONNECT" written to the socket to
// "Connection successful" reaching the terminal (goal: under one tick, 55 ms).
// CpuDuringConnectWait: the CPU that vtxlink uses while it waits 60 s for a connect response
// that never comes (goal: under 1% of one core).
#include "host_clocks.h"
#include "loopback_listener.h"
#include "program_in_pty.h"
#include "vtxlink_path.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

std::string ports_for(uint16_t port) {
    return "COM1=tcp 127.0.0.1:" + std::to_string(port) + "\n";
}

// vtxlink with COM1's tcp line wired to our listener, whose port is known before it starts. No
// vtx.com anywhere: the game fails to start and the session ends at once.
class Session {
  public:
    explicit Session(const std::string &config)
        : listener_(listen_on_loopback(port_)),
          vtx_({vtxlink_path()}, {{"vtxlink.ports", ports_for(port_)}, {"vtxlink.cfg", config}}) {}
    ~Session() {
        close(line_);
        close(listener_);
    }

    void keys(const char *text) {
        vtx_.type(text);
        vtx_.take_output_for(0.15); // a lone Esc is told from a sequence by a pause
    }
    bool wait_for(const char *text, double seconds) { return vtx_.wait_for(text, seconds); }
    // The tcp line connects when DTR rises; the modem's part is ours.
    bool accept_line(double seconds) {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, int(seconds * 1000)) <= 0)
            return false;
        line_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        return line_ >= 0;
    }
    void drop_line() {
        close(line_);
        line_ = -1;
    }
    int line() const { return line_; }
    pid_t pid() const { return vtx_.pid(); }

  private:
    uint16_t port_ = 0;
    int listener_ = -1, line_ = -1;
    ProgramInPty vtx_;
};

constexpr const char *kF10 = "\x1b[21~";

// Up to "Waiting for modem to connect...", dialling with the default settings.
bool start_session(Session &s, benchmark::State &state) {
    if (!s.wait_for("Modem initialization command", 10)) {
        state.SkipWithError("vtxlink did not show its configuration screen");
        return false;
    }
    s.keys(kF10);
    s.keys("\r");
    if (!s.accept_line(10)) {
        state.SkipWithError("the tcp line of COM1 never connected: is vtxlink.ports wired?");
        return false;
    }
    if (!s.wait_for("Waiting for modem to connect...", 10)) {
        state.SkipWithError("the session did not reach the connect wait");
        return false;
    }
    return true;
}

void ConnectResponseToConnectedPath(benchmark::State &state) {
    Session s("");
    for (auto _ : state) {
        if (!start_session(s, state))
            return;
        if (write(s.line(), "\r\nOK\r\nCONNEC", 12) != 12) {
            state.SkipWithError("cannot write the response");
            return;
        }
        usleep(50000);
        auto sent = Clock::now();
        if (write(s.line(), "T", 1) != 1 || !s.wait_for("Connection successful", 5)) {
            state.SkipWithError("no connection after CONNECT");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - sent).count());
        // No game: the box, a key, the hang-up, and the form again.
        if (!s.wait_for("Failed spawning Zarvonthelix", 15)) {
            state.SkipWithError("the session did not end");
            return;
        }
        s.keys("\r");
        s.drop_line();
    }
}
BENCHMARK(ConnectResponseToConnectedPath)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

void CpuDuringConnectWait(benchmark::State &state) {
    Session s("modem_timeout=60\r\n");
    for (auto _ : state) {
        if (!start_session(s, state))
            return;
        double cpu_before = process_cpu_seconds(s.pid());
        auto before = Clock::now();
        if (!s.wait_for("Timed out waiting for modem to connect", 75)) {
            state.SkipWithError("the wait did not time out");
            return;
        }
        double wall = std::chrono::duration<double>(Clock::now() - before).count();
        double cpu_after = process_cpu_seconds(s.pid());
        if (cpu_before < 0 || cpu_after < 0) {
            state.SkipWithError("vtxlink did not run");
            return;
        }
        double cpu = cpu_after - cpu_before;
        state.SetIterationTime(wall);
        state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / wall;
        state.counters["wait_seconds"] = wall;
        s.keys("\r");
    }
}
BENCHMARK(CpuDuringConnectWait)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
