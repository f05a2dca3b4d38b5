// Bytes through the open port under interrupts, and XON/XOFF toward the peer. The handler runs
// with interrupts off from entry to return; the foreground turns them off only around its
// updates of the shared counts and around the idle test with the enqueue that follows.
#include "console/ticks.h"
#include "serial/serial.h"
#include "serial/uart_registers.h"

uint8_t serial_buffer[2 * SERIAL_RING_SIZE];
volatile uint16_t rx_head, rx_tail, rx_count, xoff_sent;
volatile uint16_t tx_head, tx_tail, tx_count, tx_idle, priority_byte;

namespace {

uint8_t *const ReceiveRing = serial_buffer;
uint8_t *const TransmitRing = serial_buffer + SERIAL_RING_SIZE;

constexpr uint16_t kIndexMask = SERIAL_RING_SIZE - 1;
constexpr uint16_t kXoffLevel = 3096; // 1000 free cells left
constexpr uint16_t kXonLevel = 1000;
constexpr uint8_t XON = 0x11;
constexpr uint8_t XOFF = 0x13;
constexpr int32_t kRoomLimitTicks = 95;

void send_next(uint16_t base) {
    if (priority_byte != 0) {
        outp(base + UART_DATA, uint8_t(priority_byte));
        priority_byte = 0;
    } else if (tx_count != 0) {
        outp(base + UART_DATA, TransmitRing[tx_tail]);
        tx_tail = (tx_tail + 1) & kIndexMask;
        tx_count = tx_count - 1;
    } else {
        tx_idle = 1;
    }
}

void store_received(uint16_t base) {
    uint8_t c = inp(base + UART_DATA);
    if (rx_count == SERIAL_RING_SIZE)
        return; // full: the byte is lost
    ReceiveRing[rx_head] = c;
    rx_head = (rx_head + 1) & kIndexMask;
    rx_count = rx_count + 1;
    if (rx_count == kXoffLevel && xoff_sent == 0) {
        // Ahead of everything queued: at once when the transmitter idles, else next.
        if (tx_idle == 1) {
            outp(base + UART_DATA, XOFF);
            tx_idle = 0;
        } else {
            priority_byte = XOFF;
        }
        xoff_sent = 1;
    }
}

} // namespace

// Line-status and modem-status identifications come only from sources the driver never
// enables; they stay pending until their status register is read, so the handler reads LSR or
// MSR to clear them instead of seeing the same identification for ever.
void serial_interrupt(Registers &) {
    if (current_channel < 1 || current_channel > 4) {
        outp(PIC_COMMAND, PIC_END_OF_INTERRUPT);
        return;
    }
    uint16_t base = uint16_t(ComPortTable.base[current_channel - 1]);
    for (;;) {
        uint8_t iir = inp(base + UART_IIR);
        if (iir & IIR_NONE_PENDING)
            break;
        switch (iir & IIR_CAUSE) {
        case IIR_TRANSMIT_EMPTY:
            send_next(base);
            break;
        case IIR_RECEIVED:
            store_received(base);
            break;
        case IIR_LINE_STATUS:
            inp(base + UART_LSR);
            break;
        default:
            inp(base + UART_MSR);
            break;
        }
    }
    outp(PIC_COMMAND, PIC_END_OF_INTERRUPT);
}

// The wait for room ends across midnight too: ticks_elapsed_over counts a count that went back
// as a day later. The idle test is made again after every wait, so a byte never lands in the
// ring behind a transmitter that has gone idle.
int serial_send_byte(int16_t b) {
    TickCount start = ticks_now();
    uint16_t base = uint16_t(ComPortTable.base[current_channel - 1]);
    for (;;) {
        disable_interrupts();
        if (tx_idle == 1) {
            outp(base + UART_DATA, uint8_t(b));
            tx_idle = 0;
            break;
        }
        if (tx_count != SERIAL_RING_SIZE) {
            TransmitRing[tx_head] = uint8_t(b);
            tx_head = (tx_head + 1) & kIndexMask;
            tx_count = tx_count + 1;
            break;
        }
        enable_interrupts();
        while (tx_count == SERIAL_RING_SIZE)
            if (ticks_elapsed_over(start, kRoomLimitTicks))
                return 0;
    }
    enable_interrupts();
    return 1;
}

int serial_receive_empty() {
    return rx_count == 0 ? 1 : 0;
}

// XON is decided on the count the take itself left, so a byte stored by an interrupt taken as
// interrupts come back on cannot hide the step down to 1000.
int serial_receive_byte() {
    if (rx_count == 0)
        return -1;
    uint8_t c = ReceiveRing[rx_tail];
    rx_tail = (rx_tail + 1) & kIndexMask;
    disable_interrupts();
    uint16_t left = uint16_t(rx_count - 1);
    rx_count = left;
    enable_interrupts();
    if (left == kXonLevel && xoff_sent == 1) {
        serial_send_byte(XON);
        xoff_sent = 0;
    }
    return c;
}
