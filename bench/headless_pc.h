// The PC without a terminal, on the host's clock: the board made the program's machine, with
// COM1 for a bench to wire. Whoever attaches a line to COM1 detaches it before the line goes.
#pragma once

#include "pc/board.h"
#include "pc/host/clock.h"

#include <memory>

struct HeadlessPc : pc::Board {
    HeadlessPc()
        : Board(std::make_unique<pc::HostClock>(), kTypeAhead), m(machine()), uart(Board::uart(1)) {
        m.set_time_of_day_at_start(pc::HostClock::time_of_day_us());
        m.set_batch_us(pc::HostClock::kBatchUs);
        m.set_clock_stride(pc::HostClock::kClockStride);
    }

    static constexpr size_t kTypeAhead = 16; // no keys in these benches
    pc::Machine &m;
    pc::Uart8250 &uart; // COM1
};
