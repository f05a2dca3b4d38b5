// What a UART's line side is wired to: the built-in modem, a serial device, a TCP stream, or
// nothing. The UART paces characters at its speed; a line moves bytes and the control and
// status wires, and never blocks the PC.
#pragma once

#include <cstdint>

namespace pc {

// The modem status inputs of the UART.
struct ModemStatus {
    bool cts = false, dsr = false, dcd = false, ri = false;
    bool operator==(const ModemStatus &) const = default;
};

// Received characters as a line hands them over: a byte, or a byte with a condition.
enum : int {
    LINE_NONE = -1,
    LINE_PARITY_ERROR = 0x100,
    LINE_FRAMING_ERROR = 0x200,
    LINE_BREAK = 0x400, // a break condition; its byte is 0
};

// The UART side, called by the line.
class LineSide {
  public:
    virtual ~LineSide() = default;
    // Bytes are waiting: the UART starts taking them with Line::next_received at its pace, one
    // a character time, until it gets LINE_NONE; after that it waits for this call again.
    virtual void received_available() = 0;
    virtual void set_modem_status(ModemStatus status) = 0;
};

class Line {
  public:
    virtual ~Line() = default;
    // nullptr when unplugged. A line starts with DTR, RTS and break off and hears only changes;
    // one that holds bytes when attached calls received_available.
    virtual void attach(LineSide *uart) { uart_ = uart; }
    // DTR and RTS as MCR drives them (loopback off).
    virtual void set_control(bool dtr, bool rts) = 0;
    virtual void set_break(bool on) = 0;
    // The line format: speed = 115200 / divisor (0 means the divisor is 0), LCR bits 0 to 5.
    virtual void set_format(uint16_t divisor, uint8_t lcr) = 0;
    // A character has left the UART's shift register.
    virtual void transmit(uint8_t byte) = 0;
    // The next received character (a byte, possibly with a LINE_ flag), or LINE_NONE.
    virtual int next_received() = 0;
    // Drop DTR and let go of host resources, at the program's end.
    virtual void hang_up() { set_control(false, false); }
    // The host descriptor the line's bytes travel on (a serial device, the socket of a call),
    // or -1. A child program gets it as its descriptor 3.
    virtual int live_descriptor() { return -1; }
    // After a child has had the descriptor: put back what it may have changed (termios, modem
    // control lines).
    virtual void reapply_settings() {}

  protected:
    LineSide *uart_ = nullptr;
};

// A line with nothing attached: no status, bytes sent go nowhere.
class NoLine : public Line {
  public:
    void set_control(bool, bool) override {}
    void set_break(bool) override {}
    void set_format(uint16_t, uint8_t) override {}
    void transmit(uint8_t) override {}
    int next_received() override { return LINE_NONE; }
};

} // namespace pc
