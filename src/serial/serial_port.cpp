// The COM port table and bringing a port into service and out of it again.
#include "console/ticks.h"
#include "serial/serial.h"
#include "serial/uart_registers.h"

ComPorts ComPortTable;
int16_t current_channel;
FarPtr saved_vector;

namespace {

constexpr int32_t kBreakTicks = 3;
constexpr int32_t kDrainTicks = 190;
constexpr int32_t kLastByteTicks = 19;
constexpr uint8_t kEnabledInterrupts = IER_RECEIVED | IER_TRANSMIT_EMPTY;
constexpr uint8_t kLineUp = MCR_DTR | MCR_RTS | MCR_OUT2;
constexpr uint8_t kTransmitterDone = LSR_TRANSMIT_EMPTY | LSR_TRANSMITTER_IDLE;

uint16_t current_base() {
    return uint16_t(ComPortTable.base[current_channel - 1]);
}
int16_t current_irq() {
    return ComPortTable.irq[current_channel - 1];
}

// Every wait here ends across midnight as well: ticks_elapsed_over counts a count that went
// back as a day later.
void wait_ticks_over(int32_t limit) {
    TickCount start = ticks_now();
    while (!ticks_elapsed_over(start, limit)) {
    }
}

// A close that gave up draining leaves bytes behind a transmitter that will never interrupt
// again: no transmitter-empty interrupt comes until a byte is written, and the driver writes
// one only while it thinks the transmitter idle. Those bytes were meant for a line that has
// since been hung up, so the port starts with an empty, idle transmit side; the receive ring
// is kept, to be taken as usual.
void restart_transmit_side() {
    if (tx_idle == 1)
        return;
    tx_tail = tx_head;
    tx_count = 0;
    priority_byte = 0;
    tx_idle = 1;
}

} // namespace

void serial_reset() {
    ComPortTable = ComPorts{{0x3F8, 0x2F8, 0x3E8, 0x2E8}, {4, 3, 5, 7}};
    current_channel = 1;
    saved_vector = FarPtr{0, 0};
    for (auto &b : serial_buffer)
        b = 0;
    rx_head = 0;
    rx_tail = 0;
    rx_count = 0;
    xoff_sent = 0;
    tx_head = 0;
    tx_tail = 0;
    tx_count = 0;
    priority_byte = 0;
    tx_idle = 1;
}

void serial_set_port(int16_t channel, int16_t base, int16_t irq) {
    if (channel < 1 || channel > 4 || base < 0x100 || base > 0x400 || irq < 2 || irq > 7)
        return;
    ComPortTable.base[channel - 1] = base;
    ComPortTable.irq[channel - 1] = irq;
}

int serial_open(int16_t channel) {
    if (channel < 1 || channel > 4)
        return 0;
    current_channel = channel;
    uint16_t base = current_base();
    int16_t irq = current_irq();

    disable_interrupts();
    saved_vector = dos_get_vector(irq + 8);
    dos_set_vector(irq + 8, code_address(serial_interrupt));
    disable_interrupts();
    restart_transmit_side();
    outp(PIC_MASK, uint8_t(inp(PIC_MASK) & ~(1u << irq)));
    outp(base + UART_IER, kEnabledInterrupts);
    // Clears a waiting byte, the transmitter-empty identification the enable just raised and
    // the line status.
    for (uint16_t offset = UART_DATA; offset <= UART_LSR; ++offset)
        inp(base + offset);
    outp(base + UART_LCR, uint8_t(inp(base + UART_LCR) & 0x3F));
    outp(base + UART_MCR, kLineUp);
    outp(PIC_COMMAND, PIC_END_OF_INTERRUPT);
    enable_interrupts();
    return 1;
}

// Interrupts stay off while the divisor latch is open, so the handler never reads or writes
// base+0 and base+1 while they are the latch. A data-bit count the UART does not know is found
// only after the divisor is written; the line then keeps the format it had, latch closed.
int serial_set_line(int32_t speed, int16_t data_bits, int16_t stop_bits, int16_t parity) {
    if (speed < 150 || speed > 115200)
        return 0;
    uint16_t base = current_base();
    disable_interrupts();
    uint8_t format = inp(base + UART_LCR);
    outp(base + UART_LCR, LCR_DIVISOR_LATCH);
    uint16_t divisor = uint16_t(115200 / speed);
    outp(base + UART_IER, uint8_t(divisor >> 8));
    outp(base + UART_DATA, uint8_t(divisor));
    if (data_bits < 5 || data_bits > 8) {
        outp(base + UART_LCR, uint8_t(format & ~LCR_DIVISOR_LATCH));
        enable_interrupts();
        return 0;
    }
    uint8_t lcr = uint8_t(data_bits - 5);
    if (stop_bits > 1)
        lcr |= LCR_TWO_STOP_BITS;
    if (parity != PARITY_NONE)
        lcr |= LCR_PARITY_ENABLE;
    if (parity == PARITY_EVEN || parity == PARITY_SPACE)
        lcr |= LCR_EVEN_PARITY;
    if (parity == PARITY_MARK || parity == PARITY_SPACE)
        lcr |= LCR_STICK_PARITY;
    outp(base + UART_LCR, lcr);
    enable_interrupts();
    return 1;
}

void serial_send_break() {
    uint16_t base = current_base();
    TickCount start = ticks_now();
    disable_interrupts();
    outp(base + UART_LCR, uint8_t(inp(base + UART_LCR) | LCR_BREAK));
    enable_interrupts();
    while (!ticks_elapsed_over(start, kBreakTicks)) {
    }
    disable_interrupts();
    outp(base + UART_LCR, uint8_t(inp(base + UART_LCR) & ~LCR_BREAK));
    enable_interrupts();
    wait_ticks_over(kBreakTicks);
}

void serial_close() {
    uint16_t base = current_base();
    int16_t irq = current_irq();

    if (tx_count != 0) {
        TickCount start = ticks_now();
        while (tx_count != 0 && !ticks_elapsed_over(start, kDrainTicks)) {
        }
    }
    TickCount start = ticks_now();
    while ((inp(base + UART_LSR) & kTransmitterDone) != kTransmitterDone &&
           !ticks_elapsed_over(start, kLastByteTicks)) {
    }

    disable_interrupts();
    outp(PIC_MASK, uint8_t(inp(PIC_MASK) | (1u << irq)));
    outp(base + UART_LCR, uint8_t(inp(base + UART_LCR) & ~LCR_DIVISOR_LATCH));
    outp(base + UART_IER, 0);
    outp(base + UART_MCR, 0);
    enable_interrupts();
    dos_set_vector(irq + 8, saved_vector);
}
