#include "pc/pic8259.h"

#include <bit>

namespace pc {

namespace {

// The lowest set bit's number, 8 when none.
int lowest_bit(uint8_t bits) {
    return std::countr_zero(bits);
}

} // namespace

Pic8259::Pic8259(Machine &m) : m_(m) {}

void Pic8259::set_irq(int irq, bool level) {
    if (irq < 0 || irq > 7)
        return;
    uint8_t bit = uint8_t(1u << irq);
    bool was = levels_ & bit;
    if (level == was)
        return;
    if (level) {
        levels_ |= bit;
        irr_ |= bit;
    } else {
        // A request withdrawn before it is acknowledged is gone. (The chip would answer the
        // acknowledge with a default IRQ 7; nothing here relies on that, so it is not modelled.)
        levels_ &= uint8_t(~bit);
        irr_ &= uint8_t(~bit);
    }
    update_requesting();
    m_.changed();
}

int Pic8259::acknowledge() {
    ++looks_;
    int request = lowest_bit(uint8_t(irr_ & ~imr_));
    if (request >= lowest_bit(isr_))
        return -1; // none, or none above the level in service
    uint8_t bit = uint8_t(1u << request);
    irr_ &= uint8_t(~bit);
    isr_ |= bit;
    update_requesting();
    return vector_base_ + request;
}

void Pic8259::end_of_interrupt() {
    int level = lowest_bit(isr_);
    if (level < 8)
        isr_ &= uint8_t(~(1u << level));
}

uint8_t Pic8259::read_port(uint16_t port) {
    if (port & 1)
        return imr_;
    return read_isr_ ? isr_ : irr_;
}

void Pic8259::write_port(uint16_t port, uint8_t value) {
    m_.changed();
    if (port & 1) {
        switch (next_icw_) {
        case 2:
            vector_base_ = uint8_t(value & 0xF8);
            next_icw_ = need_icw3_ ? 3 : need_icw4_ ? 4 : 0;
            return;
        case 3:
            next_icw_ = need_icw4_ ? 4 : 0; // no slaves here: the cascade set-up is accepted
            return;
        case 4:
            next_icw_ = 0; // 8086 mode, normal EOI: the only mode modelled
            return;
        default:
            imr_ = value;
            update_requesting();
            return;
        }
    }
    if (value & 0x10) { // ICW1: start again
        imr_ = 0;
        isr_ = 0;
        irr_ = 0;
        update_requesting();
        read_isr_ = false;
        need_icw3_ = !(value & 0x02);
        need_icw4_ = value & 0x01;
        next_icw_ = 2;
        return;
    }
    if (value & 0x08) { // OCW3
        if (value & 0x02)
            read_isr_ = value & 0x01;
        return;
    }
    // OCW2: non-specific (20h) or specific (60h + n) end of interrupt; rotation is not modelled.
    switch (value & 0xE0) {
    case 0x20:
        end_of_interrupt();
        break;
    case 0x60:
        isr_ &= uint8_t(~(1u << (value & 7)));
        break;
    default:
        break;
    }
}

} // namespace pc
