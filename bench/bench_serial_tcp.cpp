// The serial driver on a real clock: the PC's 8259 and 8250 with a `tcp` line to a peer on
// loopback, no terminal. Throughput both ways at 115200 bit/s (what the foreground gets and what
// the peer gets, against the 11520 bytes a second the wire carries, every byte checked) and the
// CPU the PC's thread spends on it; then the CPU of a line that is open and quiet while the
// foreground waits on the tick count, as the session does.
#include "console/ticks.h"
#include "pc/host/clock.h"
#include "pc/host/line_tcp.h"
#include "pc/machine.h"
#include "pc/pic8259.h"
#include "pc/uart8250.h"
#include "serial/serial.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

constexpr double kSeconds = 5.0;
constexpr double kWireBytesPerSecond = 11520.0; // 115200 bit/s, 10 bits a character

// The two ends' patterns, and how many bytes of a pattern are missing before byte c when the
// next one due is number i (a gap of under 256 is told exactly).
uint8_t peer_byte(uint64_t i) {
    return uint8_t(i * 31 + 7);
}
uint8_t program_byte(uint64_t i) {
    return uint8_t(i * 13 + 101);
}
uint64_t peer_gap(uint64_t i, uint8_t c) {
    return uint8_t(uint8_t(c - 7) * 223 - i);
}
uint64_t program_gap(uint64_t i, uint8_t c) {
    return uint8_t(uint8_t(c - 101) * 197 - i);
}

double wall_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double thread_cpu_seconds() {
    rusage r;
    getrusage(RUSAGE_THREAD, &r);
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// The far end on loopback, in a thread of its own: it sends its pattern as fast as TCP lets it
// (or nothing) and checks every byte it gets against the program's pattern.
class LoopbackPeer {
  public:
    explicit LoopbackPeer(bool sends) : sends_(sends) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listener_, reinterpret_cast<sockaddr *>(&a), len) != 0 ||
            listen(listener_, 1) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~LoopbackPeer() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        close(listener_);
    }
    int port() const { return port_; }
    uint64_t received() const { return received_; }
    uint64_t lost() const { return lost_; }

  private:
    bool sends_;
    int listener_ = -1, port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> received_{0}, lost_{0};

    void run() {
        pollfd l{listener_, POLLIN, 0};
        while (!stop_ && poll(&l, 1, 50) <= 0) {
        }
        if (stop_)
            return;
        int fd = accept(listener_, nullptr, nullptr);
        uint64_t sent = 0;
        uint8_t out[1024], in[4096];
        while (!stop_) {
            pollfd p{fd, short(POLLIN | (sends_ ? POLLOUT : 0)), 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            if (p.revents & POLLIN) {
                ssize_t n = recv(fd, in, sizeof in, 0);
                if (n <= 0)
                    break;
                for (ssize_t i = 0; i < n; ++i, ++received_)
                    lost_ += program_gap(received_ + lost_, in[i]);
            }
            if (p.revents & POLLOUT) {
                for (size_t i = 0; i < sizeof out; ++i)
                    out[i] = peer_byte(sent + i);
                ssize_t n = send(fd, out, sizeof out, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0)
                    sent += uint64_t(n);
            }
        }
        close(fd);
    }
};

// The PC without a terminal: host clock, the 8259, COM1's UART on a tcp line.
struct HeadlessPc {
    explicit HeadlessPc(int port)
        : m(std::make_unique<pc::HostClock>()), pic(m), uart(m, 0x3F8, &pic, 4),
          line(m, "COM1", "127.0.0.1:" + std::to_string(port)) {
        pc::set_machine(&m);
        m.set_time_of_day_at_start(pc::HostClock::time_of_day_us());
        pc::install_dos(m);
        m.set_interrupt_controller(&pic);
        m.map_ports(pc::Pic8259::kBase, 2, &pic);
        uart.attach(&line);
    }
    ~HeadlessPc() {
        uart.attach(nullptr);
        m.set_interrupt_controller(nullptr);
        pc::set_machine(nullptr);
    }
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

    pc::Machine m;
    pc::Pic8259 pic;
    pc::Uart8250 uart;
    pc::TcpLine line;
};

void BM_SerialTcpThroughput(benchmark::State &state) {
    for (auto _ : state) {
        LoopbackPeer peer(true);
        HeadlessPc pc(peer.port());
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
                lost += peer_gap(got + lost, c);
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
        LoopbackPeer peer(false);
        HeadlessPc pc(peer.port());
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
