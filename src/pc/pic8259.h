// The PC's master 8259 interrupt controller: IRQ 0 to 7 on ports 20h and 21h, fixed priority
// (IRQ 0 highest), edge-triggered inputs, IRQ n on vector n + 8.
#pragma once

#include "pc/machine.h"

#include <cstdint>

namespace pc {

class Pic8259 : public PortDevice, public InterruptController {
  public:
    static constexpr uint16_t kBase = 0x20;
    // What the BIOS leaves at boot: vectors from 08h, the timer, keyboard and cascade open.
    static constexpr uint8_t kBootMask = 0xF8;

    explicit Pic8259(Machine &m);

    // Drive input line irq (0 to 7). A rising edge latches a request.
    void set_irq(int irq, bool level);

    uint8_t read_port(uint16_t port) override;
    void write_port(uint16_t port, uint8_t value) override;
    int acknowledge() override;

    // A request of irq latched and unmasked, not yet taken; a request of irq being served.
    bool waiting(int irq) const { return (irr_ & ~imr_) & (1u << (irq & 7)); }
    bool serving(int irq) const { return isr_ & (1u << (irq & 7)); }
    // How often the CPU has asked for a vector: it looks at every entry point with IF set.
    uint64_t looks() const { return looks_; }
    uint8_t mask() const { return imr_; }
    uint8_t requests() const { return irr_; }
    uint8_t in_service() const { return isr_; }
    uint8_t vector_base() const { return vector_base_; }

  private:
    Machine &m_;
    uint8_t imr_ = kBootMask;
    uint8_t irr_ = 0;
    uint8_t isr_ = 0;
    uint8_t levels_ = 0; // the input lines as they are now
    uint8_t vector_base_ = 0x08;
    uint64_t looks_ = 0;
    bool read_isr_ = false;
    // Initialization: which ICW port 21h takes next (0 when none is due).
    int next_icw_ = 0;
    bool need_icw3_ = false, need_icw4_ = false;

    void end_of_interrupt();
    void update_requesting() { requesting_ = (irr_ & ~imr_) != 0; }
};

} // namespace pc
