// The serial driver on a real clock: the PC's 8259 and 8250 with a `tcp` line to a peer on
// loopback, no terminal. Throughput both ways at 115200 bit/s (what the foreground gets and what
// the peer gets, against the 11520 bytes a second the wire carries, every byte checked) and the
// CPU the PC's thread spends on it; then the CPU of a line that is open and quiet while the
// foreground waits on the tick count, as the session does.
#include "console/ticks.h"
#include "headless_pc.h"
#include "host_clocks.h"
#include "loopback_far_end.h"
#include "pc/host/lines/line_tcp.h"
#include "serial/serial.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr double kSeconds = 5.0;
constexpr double kWireBytesPerSecond = 11520.0; // 115200 bit/s, 10 bits a character

// The headless PC with COM1 on a tcp line.
struct TcpPc : HeadlessPc {
    explicit TcpPc(int port) : line(m, "COM1", "127.0.0.1:" + std::to_string(port)) {
        serial_reset();
        uart.attach(&line);
    }
    ~TcpPc() { uart.attach(nullptr); }
    // Open the port as the session does and wait for the connection, on the tick count.
    bool open() {
        if (serial_open(1) != 1 || serial_set_line(115200, 8, 1, PARITY_NONE) != 1)
            return false;
        TickCount start = ticks_now();
        while (!line.connected())
            if (ticks_elapsed_over(start, 36))
                return false;
        return true;
    }

    pc::TcpLine line;
};

void BM_SerialTcpThroughput(benchmark::State &state) {
    for (auto _ : state) {
        LoopbackFarEnd peer(true);
        TcpPc pc(peer.port());
        if (!pc.open()) {
            state.SkipWithError("no connection to the loopback peer");
            return;
        }
        uint64_t got = 0, lost = 0, sent = 0, refused = 0;
        double wall0 = wall_seconds(), cpu0 = thread_cpu_seconds();
        uint64_t peer0 = peer.received();
        while (wall_seconds() - wall0 < kSeconds) {
            while (!serial_receive_empty()) {
                uint8_t c = uint8_t(serial_receive_byte());
                lost += far_gap(got + lost, c);
                ++got;
            }
            if (serial_send_byte(program_byte(sent)))
                ++sent;
            else
                ++refused;
        }
        double wall = wall_seconds() - wall0, cpu = thread_cpu_seconds() - cpu0;
        uint64_t peer_got = peer.received() - peer0, peer_lost = peer.lost();
        serial_close();

        state.counters["rx_bytes_per_s"] = double(got) / wall;
        state.counters["tx_bytes_per_s"] = double(peer_got) / wall;
        state.counters["rx_pct_of_wire"] = 100.0 * double(got) / wall / kWireBytesPerSecond;
        state.counters["tx_pct_of_wire"] = 100.0 * double(peer_got) / wall / kWireBytesPerSecond;
        state.counters["cpu_pct_of_core"] = 100.0 * cpu / wall;
        // Bytes missing from either end's sequence, and the UART's overruns among them.
        state.counters["rx_lost"] = double(lost);
        state.counters["tx_lost"] = double(peer_lost);
        state.counters["overruns"] = double(pc.uart.overruns());
        state.counters["send_refused"] = double(refused);
    }
}

void BM_SerialTcpOpenIdle(benchmark::State &state) {
    for (auto _ : state) {
        LoopbackFarEnd peer(false);
        TcpPc pc(peer.port());
        if (!pc.open()) {
            state.SkipWithError("no connection to the loopback peer");
            return;
        }
        while (!serial_receive_empty()) // what an earlier run left in the ring
            serial_receive_byte();
        uint64_t polls = 0, got = 0;
        double wall0 = wall_seconds(), cpu0 = thread_cpu_seconds();
        while (wall_seconds() - wall0 < kSeconds) {
            ticks_now();
            if (!serial_receive_empty() && serial_receive_byte() >= 0)
                ++got;
            ++polls;
        }
        double wall = wall_seconds() - wall0, cpu = thread_cpu_seconds() - cpu0;
        serial_close();
        state.counters["cpu_pct_of_core"] = 100.0 * cpu / wall;
        state.counters["foreground_polls_per_s"] = double(polls) / wall;
        state.counters["bytes"] = double(got);
    }
}

} // namespace

BENCHMARK(BM_SerialTcpThroughput)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_SerialTcpOpenIdle)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
