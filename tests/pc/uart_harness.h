// A COM port of the test PC driven through its registers, with a pump that runs the PC's
// events and the real descriptors until something holds. Real time only bounds the wait for
// the kernel (10 s); no result depends on it.
#pragma once

#include "pc/test/test_pc.h"

#include <chrono>
#include <functional>
#include <string>

class UartHarness {
  public:
    explicit UartHarness(pc::TestPc &pc, int n = 1) : pc_(pc), n_(n) {}

    pc::Uart8250 &uart() { return pc_.uart(n_); }
    void out(uint16_t reg, uint8_t v) { uart().write_port(uint16_t(uart().base() + reg), v); }
    uint8_t in(uint16_t reg) { return uart().read_port(uint16_t(uart().base() + reg)); }
    void set_line(uint16_t divisor, uint8_t lcr) {
        out(pc::Uart8250::LCR, 0x80);
        out(pc::Uart8250::DLL, uint8_t(divisor));
        out(pc::Uart8250::DLM, uint8_t(divisor >> 8));
        out(pc::Uart8250::LCR, lcr);
    }

    // Runs until done() holds; every byte the UART receives meanwhile is read into got.
    bool pump(const std::function<bool()> &done) {
        pc::Machine &m = pc_.machine();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            m.poll_descriptors(m.next_event_us() == UINT64_MAX ? 2000 : 0);
            m.run_due_events();
            if (m.next_event_us() != UINT64_MAX)
                pc_.advance_us(m.next_event_us() - m.now_us());
            if (uart().lsr() & pc::Uart8250::LSR_DR)
                got += char(in(pc::Uart8250::RBR));
        }
        return true;
    }
    bool receive(size_t count) {
        return pump([&] { return got.size() >= count; });
    }
    // Writes each byte as THR frees.
    bool send(const std::string &bytes) {
        for (char c : bytes) {
            if (!pump([&] { return uart().lsr() & pc::Uart8250::LSR_THRE; }))
                return false;
            out(pc::Uart8250::THR, uint8_t(c));
        }
        return pump([&] { return uart().lsr() & pc::Uart8250::LSR_TEMT; });
    }

    std::string got;

  private:
    pc::TestPc &pc_;
    int n_;
};
