#include "pc/uart8250.h"

#include "pc/pic8259.h"

#include <algorithm>

namespace pc {

namespace {

uint64_t ceil_us(uint64_t ns) {
    return (ns + 999) / 1000;
}

// A character never comes inside an interrupt handler: the handler of the one before has its
// turn first, however late the host woke. The first of a run comes on time; the ones after it
// may wait for the batch window and come together.
constexpr unsigned kFirstCharacter = Machine::EVENT_AFTER_HANDLERS;
constexpr unsigned kNextCharacter = Machine::EVENT_BATCHED | Machine::EVENT_AFTER_HANDLERS;

} // namespace

Uart8250::Uart8250(Machine &m, uint16_t base, Pic8259 *pic, int irq)
    : m_(m), base_(base), pic_(pic), irq_(irq) {
    time_character();
    m_.map_ports(base_, 8, this);
}

Uart8250::~Uart8250() {
    if (tx_event_)
        m_.cancel(tx_event_);
    if (rx_event_)
        m_.cancel(rx_event_);
    m_.map_ports(base_, 8, nullptr);
}

void Uart8250::set_irq(int irq) {
    if (irq_level_ && pic_)
        pic_->set_irq(irq_, false);
    irq_ = irq;
    if (irq_level_ && pic_)
        pic_->set_irq(irq_, true);
}

// A line starts with its wires off; it hears only what differs from that. One unplugged sees
// DTR and RTS drop.
void Uart8250::attach(Line *line) {
    if (line_ == line)
        return;
    if (line_) {
        line_->hang_up();
        line_->attach(nullptr);
    }
    line_ = line;
    told_dtr_ = told_rts_ = told_break_ = false;
    told_format_ = 0xFF;
    if (!line_)
        return;
    line_->attach(this);
    tell_format();
    tell_control();
}

// --- interrupts -------------------------------------------------------------------

uint8_t Uart8250::iir() const {
    if ((ier_ & 0x04) && lsr_errors_)
        return IIR_LINE;
    if ((ier_ & 0x01) && data_ready_)
        return IIR_RDA;
    if ((ier_ & 0x02) && thre_interrupt_)
        return IIR_THRE;
    if ((ier_ & 0x08) && msr_delta_)
        return IIR_MODEM;
    return IIR_NONE;
}

// OUT2 gates the interrupt onto the IRQ line; in loopback the chip holds its outputs inactive,
// OUT2 included, so nothing reaches the 8259 then.
void Uart8250::update_irq() {
    bool level = iir() != IIR_NONE && (mcr_ & MCR_OUT2) && !loopback();
    if (level == irq_level_)
        return;
    irq_level_ = level;
    if (pic_)
        pic_->set_irq(irq_, level);
}

// --- registers --------------------------------------------------------------------

uint8_t Uart8250::lsr() const {
    uint8_t v = lsr_errors_;
    if (data_ready_)
        v |= LSR_DR;
    if (!thr_full_)
        v |= LSR_THRE;
    if (!thr_full_ && !tsr_busy_)
        v |= LSR_TEMT;
    return v;
}

uint8_t Uart8250::read_port(uint16_t port) {
    switch (uint16_t(port - base_)) {
    case RBR:
        if (lcr_ & LCR_DLAB)
            return uint8_t(divisor_);
        if (data_ready_) {
            data_ready_ = false;
            update_irq();
            m_.changed();
        }
        return rbr_;
    case IER:
        return (lcr_ & LCR_DLAB) ? uint8_t(divisor_ >> 8) : ier_;
    case IIR: {
        uint8_t id = iir();
        if (id == IIR_THRE) {
            thre_interrupt_ = false;
            update_irq();
            m_.changed();
        }
        return id;
    }
    case LCR:
        return lcr_;
    case MCR:
        return mcr_;
    case LSR: {
        uint8_t v = lsr();
        if (lsr_errors_) {
            lsr_errors_ = 0;
            update_irq();
            m_.changed();
        }
        return v;
    }
    case MSR: {
        uint8_t v = msr();
        if (msr_delta_) {
            msr_delta_ = 0;
            update_irq();
            m_.changed();
        }
        return v;
    }
    default:
        return 0xFF; // no scratch register on the 8250: the bus floats
    }
}

void Uart8250::write_port(uint16_t port, uint8_t value) {
    switch (uint16_t(port - base_)) {
    case THR:
        if (lcr_ & LCR_DLAB) {
            divisor_ = uint16_t((divisor_ & 0xFF00) | value);
            time_character();
        } else
            write_thr(value);
        break;
    case IER:
        if (lcr_ & LCR_DLAB) {
            divisor_ = uint16_t((divisor_ & 0x00FF) | value << 8);
            time_character();
            break;
        }
        ier_ = value & 0x0F;
        // Enabling the transmitter-empty interrupt while the holding register is empty
        // raises it, whether or not it was enabled before.
        if ((ier_ & 0x02) && !thr_full_)
            thre_interrupt_ = true;
        update_irq();
        break;
    case LCR:
        lcr_ = value;
        time_character();
        tell_control();
        if (!(lcr_ & LCR_DLAB))
            tell_format();
        break;
    case MCR: {
        bool was_loopback = loopback();
        mcr_ = value & 0x1F;
        if (loopback() || was_loopback)
            apply_inputs(loopback() ? ModemStatus{bool(mcr_ & MCR_RTS), bool(mcr_ & MCR_DTR),
                                                  bool(mcr_ & MCR_OUT2), bool(mcr_ & MCR_OUT1)}
                                    : line_status_);
        tell_control();
        update_irq();
        if (was_loopback && !loopback())
            received_available(); // the line may have held bytes meanwhile
        break;
    }
    default:
        break; // IIR (no FIFO control), LSR, MSR and +7 take no writes
    }
}

// --- transmitter ------------------------------------------------------------------

void Uart8250::write_thr(uint8_t value) {
    thre_interrupt_ = false;
    update_irq();
    if (tsr_busy_) {
        thr_ = value; // over a byte still waiting: that one is lost, as on the chip
        thr_full_ = true;
        return;
    }
    start_shift(value, now_ns(), kFirstCharacter);
    thre_interrupt_ = true; // straight on into the shift register: the holding register is free
    update_irq();
}

void Uart8250::start_shift(uint8_t byte, uint64_t start_ns, unsigned flags) {
    tsr_ = uint8_t(byte & word_mask());
    tsr_busy_ = true;
    tx_event_ = m_.schedule(
        ceil_us(pace(start_ns, tx_end_ns_, 0)), [this] { shift_done(); }, flags);
}

// Characters keep the wire's exact pace from one to the next (end_ns, the one just finished).
// A host that woke late owes some, a batch's worth or more after a stall: they are due at
// once, and the machine runs each one's interrupt handler before it takes the next. A lag of
// more than 16 characters and 8 batch windows (a host that stalled) is written off. floor_ns: how
// soon after now a character may come at the earliest.
uint64_t Uart8250::pace(uint64_t start_ns, uint64_t &end_ns, uint64_t floor_ns) {
    uint64_t c = character_ns(), now = now_ns();
    if (start_ns + 16 * c + 8 * m_.batch_us() * 1000 < now)
        start_ns = now;
    end_ns = start_ns + c;
    return std::max(end_ns, now + floor_ns);
}

// A received character can come straight after the one before when its interrupt reaches the
// CPU, whose handler takes it first. A program that polls instead gets a quarter of a
// character between any two, so that its loop has its chance.
uint64_t Uart8250::receive_floor_ns() const {
    bool reaches_cpu = (ier_ & 0x01) && (mcr_ & MCR_OUT2) && !loopback() && pic_ &&
                       !(pic_->mask() & (1u << (irq_ & 7)));
    return reaches_cpu ? 0 : character_ns() / 4;
}

void Uart8250::shift_done() {
    tx_event_ = 0;
    uint8_t byte = tsr_;
    tsr_busy_ = false;
    if (thr_full_) {
        thr_full_ = false;
        start_shift(thr_, tx_end_ns_, kNextCharacter);
        thre_interrupt_ = true;
        update_irq();
    }
    m_.changed();
    ++transmitted_;
    if (loopback())
        receive(byte);
    else if (line_ && !(lcr_ & LCR_BREAK)) // a break holds the wire at space: nothing gets out
        line_->transmit(byte);
}

// --- receiver ---------------------------------------------------------------------

// The line has bytes: take the first once a character's time has passed, then one per
// character time while it has more. No timer runs while it has none.
void Uart8250::received_available() {
    if (rx_event_ || loopback() || !line_)
        return;
    schedule_take(pace(now_ns(), rx_end_ns_, receive_floor_ns()), kFirstCharacter);
}

void Uart8250::schedule_take(uint64_t at_ns, unsigned flags) {
    rx_event_ = m_.schedule(
        ceil_us(at_ns), [this] { take_received(); }, flags);
}

void Uart8250::take_received() {
    rx_event_ = 0;
    if (loopback() || !line_)
        return;
    // On a busy host the PC can wake too late for the CPU to have served the last character's
    // interrupt before the next is due; a real CPU would have had its chance. While the
    // interrupt still waits for the CPU's first look, or its handler runs, the next character
    // waits rather than overrun that one: first until the CPU's next entry point, then a
    // quarter character at a time.
    if (data_ready_ && irq_level_ && pic_ &&
        ((pic_->waiting(irq_) && pic_->looks() == looks_at_receive_) || pic_->serving(irq_))) {
        schedule_take(now_ns() + (held_ ? character_ns() / 4 : 0), kNextCharacter);
        held_ = true;
        return;
    }
    held_ = false;
    int c = line_->next_received();
    if (c == LINE_NONE)
        return;
    receive(c);
    schedule_take(pace(rx_end_ns_, rx_end_ns_, receive_floor_ns()), kNextCharacter);
}

void Uart8250::receive(int c) {
    if (data_ready_) {
        lsr_errors_ |= LSR_OE; // the unread byte is overwritten
        ++overruns_;
    }
    rbr_ = (c & LINE_BREAK) ? 0 : uint8_t(c & word_mask());
    data_ready_ = true;
    looks_at_receive_ = pic_ ? pic_->looks() : 0;
    if (c & LINE_PARITY_ERROR)
        lsr_errors_ |= LSR_PE;
    if (c & LINE_FRAMING_ERROR)
        lsr_errors_ |= LSR_FE;
    if (c & LINE_BREAK)
        lsr_errors_ |= LSR_BI;
    ++received_;
    update_irq();
    m_.changed();
}

void Uart8250::time_character() {
    unsigned data = 5 + (lcr_ & 3);
    unsigned half_bits = 2 * (1 + data);
    if (lcr_ & 0x08)
        half_bits += 2;
    half_bits += (lcr_ & 0x04) ? (data == 5 ? 3 : 4) : 2;
    uint64_t divisor = divisor_ ? divisor_ : 65536;
    // The 1.8432 MHz clock divided by 16 makes 115200 / divisor bits a second.
    character_ns_ = half_bits * divisor * 1000000000ull / (2 * 115200);
}

// --- modem status and control -----------------------------------------------------

void Uart8250::set_modem_status(ModemStatus status) {
    line_status_ = status;
    if (!loopback())
        apply_inputs(status);
}

void Uart8250::apply_inputs(ModemStatus s) {
    uint8_t now =
        uint8_t((s.cts ? 0x10 : 0) | (s.dsr ? 0x20 : 0) | (s.ri ? 0x40 : 0) | (s.dcd ? 0x80 : 0));
    uint8_t diff = now ^ msr_status_;
    if (diff == 0)
        return;
    if (diff & 0x10)
        msr_delta_ |= 0x01;
    if (diff & 0x20)
        msr_delta_ |= 0x02;
    if ((diff & 0x40) && !(now & 0x40))
        msr_delta_ |= 0x04; // trailing edge of ring
    if (diff & 0x80)
        msr_delta_ |= 0x08;
    msr_status_ = now;
    update_irq();
    m_.changed();
}

// In loopback the outputs to the line are held inactive.
void Uart8250::tell_control() {
    if (!line_)
        return;
    bool dtr = !loopback() && (mcr_ & MCR_DTR);
    bool rts = !loopback() && (mcr_ & MCR_RTS);
    bool brk = !loopback() && (lcr_ & LCR_BREAK);
    if (brk != told_break_) {
        told_break_ = brk;
        line_->set_break(brk);
    }
    if (dtr != told_dtr_ || rts != told_rts_) {
        told_dtr_ = dtr;
        told_rts_ = rts;
        line_->set_control(dtr, rts);
    }
}

// The format goes out once the divisor latch is closed, so the line never sees the half-set
// values in between.
void Uart8250::tell_format() {
    if (!line_)
        return;
    uint8_t format = lcr_ & 0x3F;
    if (format == told_format_ && divisor_ == told_divisor_)
        return;
    told_format_ = format;
    told_divisor_ = divisor_;
    line_->set_format(divisor_, format);
}

} // namespace pc
