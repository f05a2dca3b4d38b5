// The session on the real binary: vtxlink in a pty, its COM1 wired by vtxlink.ports to a TCP
// stream whose other end is this benchmark, playing the modem.
//
// ConnectResponseToConnectedPath: from the last byte of "CONNECT" written to the socket to
// "Connection successful" reaching the terminal (goal: under one tick, 55 ms).
// CpuDuringConnectWait: the CPU that vtxlink uses while it waits 60 s for a connect response
// that never comes (goal: under 1% of one core).
#include "host_clocks.h"
#include "vtxlink_path.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// vtxlink in a directory of its own, in a pty of 80 x 25, with COM1 wired to our listener.
class Session {
  public:
    explicit Session(const std::string &config) {
        char pattern[] = "/tmp/vtxbenchXXXXXX";
        dir_ = mkdtemp(pattern);
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length);
        listen(listener_, 1);
        std::ofstream(dir_ + "/vtxlink.ports")
            << "COM1=tcp 127.0.0.1:" << ntohs(address.sin_port) << "\n";
        std::ofstream(dir_ + "/vtxlink.cfg") << config;

        winsize size{25, 80, 0, 0};
        std::string binary = vtxlink_path();
        pid_ = forkpty(&pty_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            if (chdir(dir_.c_str()) != 0)
                _exit(127);
            // No vtx.com anywhere: the game fails to start and the session ends at once.
            setenv("PATH", "/usr/bin:/bin", 1);
            setenv("TERM", "xterm-256color", 1);
            execl(binary.c_str(), binary.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        fcntl(pty_, F_SETFL, O_NONBLOCK);
    }
    ~Session() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(line_);
        close(listener_);
        close(pty_);
        std::string cmd = "rm -rf " + dir_;
        if (system(cmd.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", dir_.c_str());
    }

    void keys(const char *text) {
        if (write(pty_, text, strlen(text)) < 0)
            error_ = "cannot type";
        wait_output_quiet(0.15); // a lone Esc is told from a sequence by a pause
    }
    // Reads the terminal until text has come, or gives up after seconds.
    bool wait_for(const char *text, double seconds) {
        auto end = Clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            size_t at = output_.find(text);
            if (at != std::string::npos) {
                output_.erase(0, at + strlen(text));
                return true;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0 || !read_some(int(left.count())))
                return false;
        }
    }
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
    pid_t pid() const { return pid_; }
    const std::string &error() const { return error_; }

  private:
    bool read_some(int timeout_ms) {
        pollfd p{pty_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0)
            return false;
        char buffer[65536];
        ssize_t n = read(pty_, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        output_.append(buffer, size_t(n));
        if (output_.size() > (1u << 20))
            output_.erase(0, output_.size() - 4096);
        return true;
    }
    void wait_output_quiet(double seconds) {
        auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end)
            read_some(10);
    }

    std::string dir_, output_, error_;
    int listener_ = -1, line_ = -1, pty_ = -1;
    pid_t pid_ = -1;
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
