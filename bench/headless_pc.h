// The PC without a terminal, on the host's clock: the 8259 and COM1's 8250, made the program's
// machine. Whoever attaches a line to COM1 detaches it before the line goes.
#pragma once

#include "pc/host/clock.h"
#include "pc/machine.h"
#include "pc/pic8259.h"
#include "pc/uart8250.h"

#include <memory>

struct HeadlessPc {
    HeadlessPc() : m(std::make_unique<pc::HostClock>()), pic(m), uart(m, 0x3F8, &pic, 4) {
        pc::set_machine(&m);
        m.set_time_of_day_at_start(pc::HostClock::time_of_day_us());
        m.set_batch_us(pc::HostClock::kBatchUs);
        pc::install_dos(m);
        m.set_interrupt_controller(&pic);
        m.map_ports(pc::Pic8259::kBase, 2, &pic);
    }
    ~HeadlessPc() {
        uart.attach(nullptr);
        m.set_interrupt_controller(nullptr);
        pc::set_machine(nullptr);
    }
    HeadlessPc(const HeadlessPc &) = delete;
    HeadlessPc &operator=(const HeadlessPc &) = delete;

    pc::Machine m;
    pc::Pic8259 pic;
    pc::Uart8250 uart;
};
