// The interrupt-driven 8250 UART driver: one open port, two rings, XON/XOFF toward the peer.
#pragma once

#include <cstdint>

#include "pc/pc.h"

struct ComPorts {
    int16_t base[4];
    int16_t irq[4];
};

extern ComPorts ComPortTable;
extern int16_t current_channel;
extern FarPtr saved_vector;

enum { PARITY_NONE = 100, PARITY_EVEN, PARITY_ODD, PARITY_MARK, PARITY_SPACE };

// The port table, the channel and the rings as at program start. Start-up calls it first.
void serial_reset();
void serial_set_port(int16_t channel, int16_t base, int16_t irq);
int serial_open(int16_t channel);
int serial_set_line(int32_t speed, int16_t data_bits, int16_t stop_bits, int16_t parity);
void serial_send_break();
void serial_close();

void serial_interrupt(Registers &regs);
int serial_send_byte(int16_t b);
int serial_receive_empty();
int serial_receive_byte();

// The rings and the state the handler shares with the foreground. serial_reset gives them their
// start values. Open empties the transmit side a close left behind (its bytes were for a line
// since hung up) and keeps the receive ring; close leaves both alone.
enum : uint16_t { SERIAL_RING_SIZE = 4096 };
extern uint8_t serial_buffer[2 * SERIAL_RING_SIZE]; // the receive ring, then the transmit ring
extern volatile uint16_t rx_head, rx_tail, rx_count, xoff_sent;
extern volatile uint16_t tx_head, tx_tail, tx_count, tx_idle, priority_byte;
