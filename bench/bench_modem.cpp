// The built-in modem on a real clock, driven by the program's serial driver through COM1's
// 8250 at 115200 bit/s, no terminal:
// - dial to CONNECT: from the dial command's CR at the modem to "CONNECT 115200" read, calling a
//   second modem on loopback that answers at its first ring (goal: under 10 ms);
// - on-line throughput both ways against a far end on loopback that sends as fast as TCP lets
//   it, every byte checked (goal: at least 99% of the 11520 bytes a second of the wire), and
//   the CPU the PC's thread spends on it.
#include "console/ticks.h"
#include "headless_pc.h"
#include "host_clocks.h"
#include "loopback_far_end.h"
#include "pc/host/modem/modem.h"
#include "serial/serial.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

constexpr double kSeconds = 5.0;
constexpr double kWireBytesPerSecond = 11520.0; // 115200 bit/s, 10 bits a character

// Between the UART and the modem: notes when the dial command's CR reaches the modem.
class CrTimer : public pc::Line {
  public:
    explicit CrTimer(pc::Line &modem) : modem_(modem) {}
    double cr_at = 0;
    void attach(pc::LineSide *uart) override { modem_.attach(uart); }
    void set_control(bool dtr, bool rts) override { modem_.set_control(dtr, rts); }
    void set_break(bool on) override { modem_.set_break(on); }
    void set_format(uint16_t divisor, uint8_t lcr) override { modem_.set_format(divisor, lcr); }
    void transmit(uint8_t byte) override {
        if (byte == '\r')
            cr_at = wall_seconds();
        modem_.transmit(byte);
    }
    int next_received() override { return modem_.next_received(); }
    void hang_up() override { modem_.hang_up(); }

  private:
    pc::Line &modem_;
};

// The headless PC with COM1 on the built-in modem.
struct ModemPc : HeadlessPc {
    ModemPc() {
        serial_reset();
        pc::ModemWiring wiring;
        wiring.listen = "127.0.0.1:0";
        modem = std::make_unique<pc::Modem>(m, wiring);
        timer = std::make_unique<CrTimer>(*modem);
        uart.attach(timer.get());
    }
    ~ModemPc() {
        uart.attach(nullptr);
        timer.reset();
        modem.reset();
    }
    bool open() { return serial_open(1) == 1 && serial_set_line(115200, 8, 1, PARITY_NONE) == 1; }
    bool send(const std::string &text) {
        for (char c : text)
            if (!serial_send_byte(uint8_t(c)))
                return false;
        return true;
    }
    // Reads until text has arrived, for up to two seconds on the tick count.
    bool wait_for(const std::string &text) {
        std::string seen;
        TickCount start = ticks_now();
        while (!ticks_elapsed_over(start, 36)) {
            while (!serial_receive_empty()) {
                seen += char(serial_receive_byte());
                if (seen.ends_with(text))
                    return true;
            }
        }
        return false;
    }
    void pause(int ticks) {
        TickCount start = ticks_now();
        while (!ticks_elapsed_over(start, ticks))
            while (!serial_receive_empty())
                serial_receive_byte();
    }

    std::unique_ptr<pc::Modem> modem;
    std::unique_ptr<CrTimer> timer;
};

void BM_ModemDialToConnect(benchmark::State &state) {
    ModemPc pc;
    // The modem called: on the same PC, taking commands on its line side directly.
    pc::ModemWiring wiring;
    wiring.com = 2;
    wiring.listen = "127.0.0.1:0";
    pc::Modem answerer(pc.m, wiring);
    answerer.set_control(true, true);
    for (char c : std::string("ATS0=1\r"))
        answerer.transmit(uint8_t(c));
    std::string dial = "ATE0DT127000000001" + std::to_string(answerer.listen_port()) + "\r";
    double total = 0;
    int64_t dials = 0;
    for (auto _ : state) {
        if (!pc.open() || !pc.send(dial)) {
            state.SkipWithError("the port would not open");
            return;
        }
        bool connected = pc.wait_for("CONNECT 115200\r\n");
        double took = wall_seconds() - pc.timer->cr_at;
        state.SetIterationTime(took);
        if (!connected) {
            state.SkipWithError("no CONNECT");
            return;
        }
        total += took;
        ++dials;
        serial_close(); // DTR drops: &D2 hangs up, and the answerer listens again
        pc.pause(4);
        while (answerer.next_received() != pc::LINE_NONE) {
        }
    }
    state.counters["ms_per_dial"] = dials ? 1000.0 * total / double(dials) : 0;
}

void BM_ModemOnlineThroughput(benchmark::State &state) {
    for (auto _ : state) {
        LoopbackFarEnd far;
        ModemPc pc;
        if (!pc.open() || !pc.send("ATE0DT127000000001" + std::to_string(far.port()) + "\r") ||
            !pc.wait_for("CONNECT 115200\r\n")) {
            state.SkipWithError("no call to the far end");
            return;
        }
        uint64_t got = 0, lost = 0, sent = 0;
        double wall0 = wall_seconds(), cpu0 = thread_cpu_seconds();
        uint64_t far0 = far.received();
        while (wall_seconds() - wall0 < kSeconds) {
            while (!serial_receive_empty()) {
                lost += far_gap(got + lost, uint8_t(serial_receive_byte()));
                ++got;
            }
            if (serial_send_byte(program_byte(sent)))
                ++sent;
        }
        double wall = wall_seconds() - wall0, cpu = thread_cpu_seconds() - cpu0;
        // Counted before the close: while it drains, the far end's flood fills the receive ring
        // and the driver's XOFF goes out among the data.
        uint64_t far_got = far.received() - far0, far_lost = far.lost();
        serial_close();
        state.counters["rx_bytes_per_s"] = double(got) / wall;
        state.counters["tx_bytes_per_s"] = double(far_got) / wall;
        state.counters["rx_pct_of_wire"] = 100.0 * double(got) / wall / kWireBytesPerSecond;
        state.counters["tx_pct_of_wire"] = 100.0 * double(far_got) / wall / kWireBytesPerSecond;
        state.counters["cpu_pct_of_core"] = 100.0 * cpu / wall;
        // Bytes missing at either end, and UART overruns.
        state.counters["rx_lost"] = double(lost);
        state.counters["tx_lost"] = double(far_lost);
        state.counters["overruns"] = double(pc.uart.overruns());
    }
}

} // namespace

BENCHMARK(BM_ModemDialToConnect)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_ModemOnlineThroughput)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
