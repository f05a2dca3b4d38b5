// The relay between the live line and DOSBox, against a plain socat relay and a direct socket,
// in the same run: each carries 115200 bit/s both ways a byte at a time (as a UART sends), for
// the added latency of one byte (median and 99th percentile, over the direct socket's) and the
// relay process's CPU per KB carried. Also DOSBox's start to its serial connection, with the
// DOS stand-in game (when dosbox and vtx_dos_game.com are there).
#include "host_clocks.h"
#include "pc/host/game_relay.h"
#include "vtxlink_path.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr double kSeconds = 3.0;
// 115200 bit/s at 10 bits a character: one byte about every 87 us, so 3 s carry 34560 bytes each
// way.
constexpr double kWireBytesPerSecond = 11520.0;

// The port stays zero in the address, so the kernel picks a free one and getsockname reads it
// back. The socket already listens on return, so a connection made before accept_one waits in the
// queue. The caller closes the descriptor.
int listener(int &port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(fd, 4);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length);
    port = ntohs(a.sin_port);
    return fd;
}

// Tries for about 2 s, 200 times 10 ms apart, then gives -1. TCP_NODELAY matters here: without it
// TCP may hold single bytes back to join them, and the trips would measure that delay.
int connect_to(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    for (int tries = 0; tries < 200; ++tries) {
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        // A socket whose connect failed is not portably usable again, so each try gets a new one.
        usleep(10000);
        close(fd);
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    }
    return -1;
}

// Gives -1 after 5 s without a connection, so a relay that failed to start cannot block the run.
int accept_one(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0)
        return -1;
    int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return c;
}

// The values are the benchmark's arguments, cast straight from state.range(0), and the ArgName at
// the registration spells them out.
enum Relay { kOurs, kSocat, kDirect };

// The relay in a process of its own between the far end's port and the game's port.
pid_t start_relay(Relay which, int far_port, int game_port) {
    if (which == kSocat) {
        pid_t pid = fork();
        if (pid == 0) {
            std::string from = "TCP:127.0.0.1:" + std::to_string(far_port) + ",nodelay";
            std::string to = "TCP:127.0.0.1:" + std::to_string(game_port) + ",nodelay";
            // On success execlp does not return. Without socat the child exits, nothing connects,
            // and accept_one's timeout reports it.
            execlp("socat", "socat", "-b4096", from.c_str(), to.c_str(), (char *)nullptr);
            _exit(127);
        }
        return pid;
    }
    pid_t pid = fork();
    if (pid == 0) {
        int network = connect_to(far_port), game = connect_to(game_port);
        pc::GameRelay relay(network, game, false, false);
        // The descriptor list is built afresh for each poll. The 1 s limit has network_gone asked
        // again even when the line is quiet; once it is true the child exits and its CPU time can
        // be collected.
        while (!relay.network_gone()) {
            std::vector<pollfd> fds;
            relay.fill(fds);
            if (poll(fds.data(), fds.size(), 1000) > 0)
                relay.serve(fds);
        }
        _exit(0);
    }
    return pid;
}

// Blocks until the child ends, so the caller must first close the sockets that keep the relay
// running. The result is user plus system time.
double cpu_of_child(pid_t pid) {
    int status;
    rusage r{};
    wait4(pid, &status, 0, &r);
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

void BM_RelayAt115200(benchmark::State &state) {
    Relay which = Relay(state.range(0));
    for (auto _ : state) {
        int far_port, game_port;
        int far_listen = listener(far_port), game_listen = listener(game_port);
        int far = -1, game = -1;
        pid_t pid = -1;
        // One connection with no process between its ends: pid stays -1 and the CPU counters come
        // out as 0.
        if (which == kDirect) {
            game = connect_to(far_port);
            far = accept_one(far_listen);
        } else {
            pid = start_relay(which, far_port, game_port);
            far = accept_one(far_listen);
            game = accept_one(game_listen);
        }
        if (far < 0 || game < 0) {
            state.SkipWithError("the relay did not connect");
            return;
        }
        // Both ways a byte at a time at the wire's pace; every byte's trip from far to game is
        // timed (the game side reads as soon as it can).
        std::vector<double> trips, sent_at;
        double start = wall_seconds();
        long received = 0, back = 0;
        while (wall_seconds() - start < kSeconds) {
            // Due times count from the start, not from the last send, so a late byte does not slow
            // the pace: byte 1152 is due at 0.1 s however late byte 1151 went. When behind, the
            // loop sends without polling until it has caught up.
            double due = start + double(sent_at.size()) / kWireBytesPerSecond;
            double now = wall_seconds();
            if (now >= due) {
                unsigned char b = (unsigned char)(sent_at.size() & 0xFF);
                write(far, &b, 1);
                write(game, &b, 1);
                sent_at.push_back(wall_seconds());
                continue;
            }
            pollfd p[2] = {{game, POLLIN, 0}, {far, POLLIN, 0}};
            // The wait is at most about 87 us, too short for poll's milliseconds, hence ppoll.
            // Under 1 us left rounds to 0, and the loop just comes round again.
            int wait_us = int((due - now) * 1e6);
            timespec t{0, long(wait_us) * 1000};
            if (ppoll(p, 2, &t, nullptr) <= 0)
                continue;
            unsigned char buffer[4096];
            if (p[0].revents & POLLIN) {
                ssize_t n = read(game, buffer, sizeof buffer);
                double at = wall_seconds();
                // TCP keeps the order, so the n-th byte read is the n-th sent and received indexes
                // its send time. With received at 10, a read of 3 bytes times entries 10 to 12,
                // all against the same arrival. The bound keeps the index inside sent_at.
                for (ssize_t i = 0; i < n && size_t(received) < sent_at.size(); ++i)
                    trips.push_back(at - sent_at[size_t(received++)]);
            }
            if (p[1].revents & POLLIN) {
                ssize_t n = read(far, buffer, sizeof buffer);
                back += n > 0 ? n : 0;
            }
        }
        // Closing both ends lets the relay see the end of its connections and exit, which
        // cpu_of_child waits for.
        close(far);
        close(game);
        close(far_listen);
        close(game_listen);
        double cpu = pid > 0 ? cpu_of_child(pid) : 0;
        std::sort(trips.begin(), trips.end());
        state.SetIterationTime(kSeconds);
        if (!trips.empty()) {
            // Integer positions in the sorted trips: with 1000 of them, entries 500 and 990. The
            // index stays below the size for any count above zero.
            state.counters["trip_p50_us"] = trips[trips.size() / 2] * 1e6;
            state.counters["trip_p99_us"] = trips[trips.size() * 99 / 100] * 1e6;
        }
        state.counters["KB_carried"] = double(received + back) / 1024;
        // Both directions count as carried: 34560 bytes each way are 67.5 KB, so 135 ms of CPU
        // would give 2 ms per KB.
        state.counters["cpu_ms_per_KB"] =
            pid > 0 ? cpu * 1e3 / (double(received + back) / 1024) : 0;
    }
}

// From DOSBox's start to its connection, with the DOS stand-in raising DTR.
void BM_DosboxToItsSerialConnection(benchmark::State &state) {
    std::string dir = vtxlink_path();
    dir = dir.substr(0, dir.rfind('/'));
    std::string game = dir + "/vtx_dos_game.com";
    // Checked before the temporary directory is made, so a skip leaves nothing to remove.
    if (access(game.c_str(), R_OK) != 0 || system("command -v dosbox >/dev/null") != 0) {
        state.SkipWithError("no dosbox or no vtx_dos_game.com");
        return;
    }
    char pattern[] = "/tmp/vtxbenchXXXXXX";
    std::string tmp = mkdtemp(pattern);
    system(("cp " + game + " " + tmp + "/VTX.COM").c_str());
    std::ofstream(tmp + "/VTXGAME.CFG") << "W=1\r\n";
    for (auto _ : state) {
        int port;
        // DOSBox's null modem is the connecting side here, so the listener must be open, and its
        // port written to the configuration, before DOSBox starts. Each pass has a new port and so
        // a new b.conf.
        int fd = listener(port);
        std::ofstream(tmp + "/b.conf")
            << "[sdl]\noutput=surface\n[mixer]\nnosound=true\n[midi]\nmpu401=none\n"
               "[serial]\nserial1=nullmodem server:127.0.0.1 port:"
            << port << " transparent:1 irq:4 usedtr:1 rxdelay:1000\n[autoexec]\nmount c " << tmp
            << "\nc:\nVTX.COM PORTX 3F8,4 DUEL\nexit\n";
        // Taken before the fork, so the time includes starting the process.
        double start = wall_seconds();
        pid_t pid = fork();
        if (pid == 0) {
            // SDL's dummy driver needs no display.
            setenv("SDL_VIDEODRIVER", "dummy", 1);
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            execlp("dosbox", "dosbox", "-conf", (tmp + "/b.conf").c_str(), (char *)nullptr);
            _exit(127);
        }
        int c = accept_one(fd);
        double connected = wall_seconds() - start;
        if (c >= 0)
            close(c);
        close(fd);
        // DOSBox is killed and reaped before the next pass, so two never run at once.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        state.SetIterationTime(connected);
        state.counters["connect_ms"] = connected * 1e3;
    }
    system(("rm -rf " + tmp).c_str());
}

} // namespace

BENCHMARK(BM_RelayAt115200)
    ->ArgName("relay_ours0_socat1_direct2")
    ->Arg(kOurs)
    ->Arg(kSocat)
    ->Arg(kDirect)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// The reported time averages the five passes, while connect_ms is set anew in each and shows the
// last.
BENCHMARK(BM_DosboxToItsSerialConnection)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
