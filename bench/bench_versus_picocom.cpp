// vtxlink beside picocom on the host, each in a pty of its own with its line on a pty pair, in
// one run so that both see the same machine at the same moment:
// - ReceiveAtWireRate: one far end streams the same bytes into both lines at 115200 bit/s
//   (11520 bytes a second, in 10 ms pieces as a serial driver hands them on) while vtxlink sits
//   in the connect wait; CPU per KB received for each and their ratio (goal: at most 3), the
//   wake-ups a second of each, the connect wait's wake-ups with a quiet line before, and then a
//   flood (the far end as fast as the pty takes it): vtxlink's CPU and bytes per read().
// - WaitingForAKey: vtxlink at the form, and picocom, left alone: wake-ups a second, private
//   dirty memory and peak RSS of each.
// - ConnectAlreadyWaiting: the built-in modem's CONNECT comes about 1 ms after the dial, during
//   the session's one-second pause; from "Waiting for modem to connect..." on the terminal to
//   "Connection successful" (goal: under 1 ms).
// CPU is the scheduler's nanosecond count, wake-ups the voluntary context switches.
#include "host_clocks.h"
#include "loopback_listener.h"
#include "program_in_pty.h"
#include "vtxlink_path.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr double kWireBytesPerSecond = 11520.0; // 115200 bit/s, 10 bits a character
constexpr const char *kF10 = "\x1b[21~";

// A pty pair standing in for a serial cable: the far end writes the master, a program opens
// the slave as its device. The slave is held open here too, so the pair lives between opens.
struct PtyLine {
    PtyLine() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return;
        slave = ptsname(master);
        hold = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios t;
        if (hold >= 0 && tcgetattr(hold, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(hold, TCSANOW, &t);
        }
    }
    ~PtyLine() {
        close(hold);
        close(master);
    }
    PtyLine(const PtyLine &) = delete;
    PtyLine &operator=(const PtyLine &) = delete;
    int master = -1, hold = -1;
    std::string slave;
};

// A program's files: its vtxlink.ports, when there is one, and its vtxlink.cfg.
ProgramInPty::Files files(const std::string &ports, const std::string &config) {
    ProgramInPty::Files f{{"vtxlink.cfg", config}};
    if (!ports.empty())
        f.emplace_back("vtxlink.ports", ports);
    return f;
}

double read_calls(pid_t pid) {
    return process_field(pid, "io", "syscr");
}

// The stream both lines get: no "CONNECT" in it, so the wait goes on.
uint8_t stream_byte(uint64_t i) {
    return uint8_t('a' + i % 26);
}

// Writes what is due at the wire's rate (or, flooding, all the pty takes) to each master,
// for seconds, keeping both terminals and the lines' output drained.
void stream(const std::vector<int> &masters, const std::vector<ProgramInPty *> &programs,
            double seconds, bool flood) {
    double start = wall_seconds();
    std::vector<uint64_t> sent(masters.size(), 0);
    uint8_t chunk[4096];
    for (double now = start; now - start < seconds; now = wall_seconds()) {
        uint64_t due = flood ? UINT64_MAX : uint64_t((now - start) * kWireBytesPerSecond);
        for (size_t i = 0; i < masters.size(); ++i) {
            while (sent[i] < due) {
                size_t n = size_t(std::min<uint64_t>(due - sent[i], sizeof chunk));
                for (size_t k = 0; k < n; ++k)
                    chunk[k] = stream_byte(sent[i] + k);
                ssize_t w = write(masters[i], chunk, n);
                if (w <= 0)
                    break;
                sent[i] += uint64_t(w);
            }
            ProgramInPty::discard(masters[i]);
        }
        for (auto *p : programs)
            p->drain_for(nullptr);
        if (flood) {
            pollfd p{masters[0], POLLOUT, 0};
            poll(&p, 1, 1);
        } else {
            usleep(10000);
        }
    }
}

// What a process has used so far; read_bytes is what its read() calls took, nearly all of it
// from the line (the terminal brings no keys meanwhile).
struct Usage {
    double cpu, wakeups, reads, read_bytes, wall;
};
Usage usage(pid_t pid) {
    return Usage{process_cpu_seconds(pid), process_wakeups(pid), read_calls(pid),
                 process_field(pid, "io", "rchar"), wall_seconds()};
}

std::string ports_serial(const std::string &device) {
    return "COM1=serial " + device + "\n";
}

std::vector<std::string> picocom_argv(const std::string &device) {
    return {"/usr/bin/picocom", "-q", "-b", "115200", "-f", "n", "--noreset", "--nolock", device};
}

// vtxlink dialling on a line that never answers: it sits in the connect wait.
bool to_connect_wait(ProgramInPty &vtx, int line_master, benchmark::State &state) {
    if (!vtx.wait_for("Modem initialization command", 10, line_master)) {
        state.SkipWithError("vtxlink did not show its form");
        return false;
    }
    vtx.type(kF10);
    vtx.wait_for("\x01", 0.2, line_master); // a lone Esc is told from a sequence by a pause
    vtx.type("\r");
    if (!vtx.wait_for("Waiting for modem to connect...", 10, line_master)) {
        state.SkipWithError("vtxlink did not reach the connect wait");
        return false;
    }
    return true;
}

bool have_picocom(benchmark::State &state) {
    if (access("/usr/bin/picocom", X_OK) == 0)
        return true;
    state.SkipWithError("no /usr/bin/picocom (Debian's picocom)");
    return false;
}

void ReceiveAtWireRate(benchmark::State &state) {
    if (!have_picocom(state))
        return;
    for (auto _ : state) {
        PtyLine a, b;
        ProgramInPty vtx({vtxlink_path()},
                         files(ports_serial(a.slave), "modem_timeout=300\r\ncom_speed=115200\r\n"));
        ProgramInPty pico(picocom_argv(b.slave), files("", ""));
        if (!to_connect_wait(vtx, a.master, state))
            return;
        // The connect wait with nothing coming.
        Usage idle0 = usage(vtx.pid());
        for (double end = wall_seconds() + 3; wall_seconds() < end;) {
            usleep(20000);
            vtx.drain_for(nullptr);
            ProgramInPty::discard(a.master);
        }
        Usage idle1 = usage(vtx.pid());

        Usage v0 = usage(vtx.pid()), p0 = usage(pico.pid());
        stream({a.master, b.master}, {&vtx, &pico}, 10.0, false);
        Usage v1 = usage(vtx.pid()), p1 = usage(pico.pid());
        double wall = v1.wall - v0.wall;
        double vtx_kb = (v1.read_bytes - v0.read_bytes) / 1024.0;
        double pico_kb = (p1.read_bytes - p0.read_bytes) / 1024.0;
        double vtx_ms = 1000.0 * (v1.cpu - v0.cpu) / vtx_kb;
        double pico_ms = 1000.0 * (p1.cpu - p0.cpu) / pico_kb;

        Usage f0 = usage(vtx.pid());
        stream({a.master}, {&vtx}, 5.0, true);
        Usage f1 = usage(vtx.pid());
        double flood_wall = f1.wall - f0.wall, flooded = f1.read_bytes - f0.read_bytes;

        state.counters["vtx_cpu_ms_per_kb"] = vtx_ms;
        state.counters["picocom_cpu_ms_per_kb"] = pico_ms;
        state.counters["ratio"] = pico_ms > 0 ? vtx_ms / pico_ms : 0;
        state.counters["vtx_pct_of_wire"] = 100.0 * vtx_kb * 1024.0 / wall / kWireBytesPerSecond;
        state.counters["picocom_pct_of_wire"] =
            100.0 * pico_kb * 1024.0 / wall / kWireBytesPerSecond;
        state.counters["vtx_wakeups_per_s"] = (v1.wakeups - v0.wakeups) / wall;
        state.counters["picocom_wakeups_per_s"] = (p1.wakeups - p0.wakeups) / wall;
        state.counters["vtx_cpu_pct_at_wire"] = 100.0 * (v1.cpu - v0.cpu) / wall;
        state.counters["connect_wait_wakeups_per_s"] =
            (idle1.wakeups - idle0.wakeups) / (idle1.wall - idle0.wall);
        state.counters["flood_cpu_pct"] = 100.0 * (f1.cpu - f0.cpu) / flood_wall;
        state.counters["flood_kb_per_s"] = flooded / 1024.0 / flood_wall;
        state.counters["flood_bytes_per_read"] =
            f1.reads > f0.reads ? flooded / (f1.reads - f0.reads) : 0;
        state.counters["flood_wakeups_per_s"] = (f1.wakeups - f0.wakeups) / flood_wall;
    }
}
BENCHMARK(ReceiveAtWireRate)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void WaitingForAKey(benchmark::State &state) {
    if (!have_picocom(state))
        return;
    for (auto _ : state) {
        PtyLine b;
        ProgramInPty vtx({vtxlink_path()}, files("", ""));
        ProgramInPty pico(picocom_argv(b.slave), files("", ""));
        if (!vtx.wait_for("Modem initialization command", 10)) {
            state.SkipWithError("vtxlink did not show its form");
            return;
        }
        usleep(300000);
        vtx.drain_for(nullptr);
        pico.drain_for(nullptr);
        Usage v0 = usage(vtx.pid()), p0 = usage(pico.pid());
        for (double end = wall_seconds() + 10; wall_seconds() < end;) {
            pollfd p[2] = {{vtx.terminal(), POLLIN, 0}, {pico.terminal(), POLLIN, 0}};
            poll(p, 2, 1000);
            vtx.drain_for(nullptr);
            pico.drain_for(nullptr);
        }
        Usage v1 = usage(vtx.pid()), p1 = usage(pico.pid());
        double wall = v1.wall - v0.wall;
        double vtx_hwm = process_status_field(vtx.pid(), "VmHWM");
        double pico_hwm = process_status_field(pico.pid(), "VmHWM");
        state.counters["vtx_wakeups_per_s"] = (v1.wakeups - v0.wakeups) / wall;
        state.counters["picocom_wakeups_per_s"] = (p1.wakeups - p0.wakeups) / wall;
        state.counters["vtx_cpu_pct"] = 100.0 * (v1.cpu - v0.cpu) / wall;
        state.counters["vtx_private_dirty_kb"] =
            process_field(vtx.pid(), "smaps_rollup", "Private_Dirty");
        state.counters["picocom_private_dirty_kb"] =
            process_field(pico.pid(), "smaps_rollup", "Private_Dirty");
        state.counters["vtx_peak_rss_kb"] = vtx_hwm;
        state.counters["picocom_peak_rss_kb"] = pico_hwm;
        state.counters["peak_rss_ratio"] = pico_hwm > 0 ? vtx_hwm / pico_hwm : 0;
    }
}
BENCHMARK(WaitingForAKey)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The built-in modem dials a listener here, which takes the call at once.
void ConnectAlreadyWaiting(benchmark::State &state) {
    uint16_t port;
    int listener = listen_on_loopback(port, 4);
    std::string ports = "dial.5550001=127.0.0.1:" + std::to_string(port) + "\n";
    ProgramInPty vtx({vtxlink_path()},
                     files(ports, "phone_number=5550001\r\nmodem_timeout=10\r\n"));
    for (auto _ : state) {
        if (!vtx.wait_for("Modem initialization command", 10)) {
            state.SkipWithError("vtxlink did not show its form");
            break;
        }
        vtx.type(kF10);
        vtx.wait_for("\x01", 0.2);
        vtx.type("\r");
        if (!vtx.wait_for("Waiting for modem to connect...", 10)) {
            state.SkipWithError("vtxlink did not reach the connect wait");
            break;
        }
        double waiting = wall_seconds();
        if (!vtx.wait_for("Connection successful", 5)) {
            state.SkipWithError("no connection");
            break;
        }
        state.SetIterationTime(wall_seconds() - waiting);
        int call = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (!vtx.wait_for("Failed spawning Zarvonthelix", 15)) {
            state.SkipWithError("the session did not end");
            break;
        }
        close(call);
        vtx.type("\r");
    }
    close(listener);
}
BENCHMARK(ConnectAlreadyWaiting)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
