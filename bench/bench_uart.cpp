// The PC's own cost of serial characters, on the virtual clock: host time per character that
// passes through an 8250 both ways (the THR write, the shift, the line, the receiver, the RBR
// read), with a scripted peer on its line.
#include "pc/test/test_pc.h"

#include <benchmark/benchmark.h>

namespace {

void BM_UartCharacterBothWays(benchmark::State &state) {
    pc::TestPc pc;
    pc::Uart8250 &uart = pc.uart(1);
    auto out = [&](uint16_t reg, uint8_t v) { uart.write_port(uint16_t(0x3F8 + reg), v); };
    out(pc::Uart8250::LCR, 0x80);
    out(pc::Uart8250::DLL, 1);
    out(pc::Uart8250::LCR, 0x03);
    pc::ScriptedLine &peer = pc.line(1);
    peer.on_transmit = [&peer](uint8_t b) { peer.send_character(b); }; // an echoing far end
    pc::Machine &m = pc.machine();
    uint8_t next = 0;
    uint64_t echoed = 0;
    for (auto _ : state) {
        out(pc::Uart8250::THR, next++);
        while (!(uart.lsr() & pc::Uart8250::LSR_DR)) {
            pc.clock().set(m.next_event_us());
            m.run_due_events();
        }
        benchmark::DoNotOptimize(uart.read_port(0x3F8));
        ++echoed;
        if (peer.received().size() > 100000)
            peer.clear_received();
    }
    state.counters["overruns"] = double(uart.overruns());
    state.SetItemsProcessed(int64_t(echoed));
}

} // namespace

BENCHMARK(BM_UartCharacterBothWays);

BENCHMARK_MAIN();
