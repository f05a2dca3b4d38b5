// The 8250 UART's registers as offsets from its base port, and the 8259's ports and commands.
#pragma once

#include <cstdint>

enum : uint16_t {
    UART_DATA = 0, // receive buffer / transmit holding; divisor low byte under LCR bit 7
    UART_IER = 1,  // interrupt enable; divisor high byte under LCR bit 7
    UART_IIR = 2,
    UART_LCR = 3,
    UART_MCR = 4,
    UART_LSR = 5,
    UART_MSR = 6,
};

enum : uint8_t {
    IER_RECEIVED = 0x01,
    IER_TRANSMIT_EMPTY = 0x02,
    IIR_NONE_PENDING = 0x01,
    IIR_CAUSE = 0x06,
    IIR_MODEM_STATUS = 0x00,
    IIR_TRANSMIT_EMPTY = 0x02,
    IIR_RECEIVED = 0x04,
    IIR_LINE_STATUS = 0x06,
    LCR_TWO_STOP_BITS = 0x04,
    LCR_PARITY_ENABLE = 0x08,
    LCR_EVEN_PARITY = 0x10,
    LCR_STICK_PARITY = 0x20,
    LCR_BREAK = 0x40,
    LCR_DIVISOR_LATCH = 0x80,
    MCR_DTR = 0x01,
    MCR_RTS = 0x02,
    MCR_OUT2 = 0x08,
    LSR_TRANSMIT_EMPTY = 0x20,   // holding register empty
    LSR_TRANSMITTER_IDLE = 0x40, // holding and shift registers both empty
};

enum : uint16_t { PIC_COMMAND = 0x20, PIC_MASK = 0x21 };
enum : uint8_t { PIC_END_OF_INTERRUPT = 0x20 };
