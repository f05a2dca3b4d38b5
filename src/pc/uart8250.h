// A plain 8250 UART (no FIFO, no scratch register) at base..base+7, its interrupt output on an
// 8259 input, its serial side on a Line. Characters take their time at the line speed.
#pragma once

#include "pc/line.h"
#include "pc/machine.h"

#include <cstdint>

namespace pc {

class Pic8259;

class Uart8250 : public PortDevice, public LineSide {
  public:
    // Register offsets from the base port.
    enum : uint16_t {
        RBR = 0,
        THR = 0,
        DLL = 0,
        IER = 1,
        DLM = 1,
        IIR = 2,
        LCR = 3,
        MCR = 4,
        LSR = 5,
        MSR = 6,
        SCR = 7
    };
    enum : uint8_t {
        LSR_DR = 0x01,
        LSR_OE = 0x02,
        LSR_PE = 0x04,
        LSR_FE = 0x08,
        LSR_BI = 0x10,
        LSR_THRE = 0x20,
        LSR_TEMT = 0x40,
        MCR_DTR = 0x01,
        MCR_RTS = 0x02,
        MCR_OUT1 = 0x04,
        MCR_OUT2 = 0x08,
        MCR_LOOP = 0x10,
        LCR_BREAK = 0x40,
        LCR_DLAB = 0x80,
        IIR_NONE = 0x01,
        IIR_MODEM = 0x00,
        IIR_THRE = 0x02,
        IIR_RDA = 0x04,
        IIR_LINE = 0x06,
    };
    // The port as the BIOS leaves it at boot: 9600 bit/s, 8 data bits, no parity, 1 stop bit;
    // every other register in the chip's reset state.
    static constexpr uint16_t kBootDivisor = 12;
    static constexpr uint8_t kBootLcr = 0x03;

    // The UART maps itself on the machine's port bus.
    Uart8250(Machine &m, uint16_t base, Pic8259 *pic, int irq);
    ~Uart8250() override;
    Uart8250(const Uart8250 &) = delete;
    Uart8250 &operator=(const Uart8250 &) = delete;

    uint16_t base() const { return base_; }
    int irq() const { return irq_; }
    void set_irq(int irq); // rewire the interrupt output to another 8259 input

    // Wire the serial side; the line is told the control wires, break and format at once. The
    // UART does not own it. nullptr leaves the port unwired.
    void attach(Line *line);
    Line *line() const { return line_; }

    uint8_t read_port(uint16_t port) override;
    void write_port(uint16_t port, uint8_t value) override;

    void received_available() override;
    void set_modem_status(ModemStatus status) override;

    // Seen from outside, without the side effects of a register read.
    uint16_t divisor() const { return divisor_; }
    uint8_t lcr() const { return lcr_; }
    uint8_t mcr() const { return mcr_; }
    uint8_t ier() const { return ier_; }
    uint8_t lsr() const;
    uint8_t msr() const { return uint8_t(msr_status_ | msr_delta_); }
    uint8_t iir() const;
    bool irq_level() const { return irq_level_; }
    // One character's time on the wire (start, data, parity and stop bits), in nanoseconds.
    uint64_t character_ns() const { return character_ns_; }
    // Counts since boot.
    uint64_t transmitted() const { return transmitted_; }
    uint64_t received() const { return received_; }
    uint64_t overruns() const { return overruns_; }

  private:
    Machine &m_;
    uint16_t base_;
    Pic8259 *pic_;
    int irq_;
    Line *line_ = nullptr;

    uint8_t rbr_ = 0, thr_ = 0, tsr_ = 0;
    bool data_ready_ = false, thr_full_ = false, tsr_busy_ = false;
    bool thre_interrupt_ = false; // the transmitter-empty identification is pending
    uint8_t ier_ = 0, lcr_ = kBootLcr, mcr_ = 0;
    uint8_t lsr_errors_ = 0; // OE, PE, FE, BI
    uint8_t msr_status_ = 0, msr_delta_ = 0;
    uint16_t divisor_ = kBootDivisor;
    uint64_t character_ns_ = 0; // worked out again when the format or the divisor changes
    void time_character();
    ModemStatus line_status_;
    bool irq_level_ = false;

    EventId tx_event_ = 0, rx_event_ = 0;
    uint64_t tx_end_ns_ = 0, rx_end_ns_ = 0;
    uint64_t looks_at_receive_ = 0; // the 8259's count of CPU looks when RBR was filled
    bool held_ = false;             // the next character is waiting for the CPU

    // What the line was last told, so it hears only changes.
    bool told_dtr_ = false, told_rts_ = false, told_break_ = false;
    uint16_t told_divisor_ = 0;
    uint8_t told_format_ = 0xFF;

    uint64_t transmitted_ = 0, received_ = 0, overruns_ = 0;

    bool loopback() const { return mcr_ & MCR_LOOP; }
    uint8_t word_mask() const { return uint8_t((1u << (5 + (lcr_ & 3))) - 1); }
    uint64_t now_ns() { return m_.now_us() * 1000; }
    void update_irq();
    void write_thr(uint8_t value);
    void start_shift(uint8_t byte, uint64_t start_ns, unsigned flags);
    uint64_t pace(uint64_t start_ns, uint64_t &end_ns, uint64_t floor_ns);
    uint64_t receive_floor_ns() const;
    void shift_done();
    void take_received();
    void schedule_take(uint64_t at_ns, unsigned flags);
    void receive(int character);
    void apply_inputs(ModemStatus status);
    void tell_control();
    void tell_format();
};

} // namespace pc
