// The device calls a serial line makes (termios, the modem control and status lines, break),
// behind a small interface so tests can watch what a pty cannot show.
#pragma once

#include "pc/line.h"

#include <cstdint>

namespace pc {

class TtyControl {
  public:
    virtual ~TtyControl() = default;
    // Raw mode with the format of LCR bits 0 to 5 at speed bit/s. Gives the speed the device
    // took, read back, or 0 when it refused.
    virtual unsigned set_format(int fd, unsigned speed, uint8_t lcr) = 0;
    virtual bool set_modem_control(int fd, bool dtr, bool rts) = 0;
    // False when the device has no modem status lines (a pty has none).
    virtual bool get_modem_status(int fd, ModemStatus &status) = 0;
    virtual bool set_break(int fd, bool on) = 0;
    // Throws away output the device has not sent yet, so a close never waits for it.
    virtual void discard_output(int fd) = 0;
};

// The real thing: ioctls on the kernel's tty.
TtyControl &kernel_tty();

// The termios control flags for LCR bits 0 to 5: word length, stop bits, parity (stick parity
// as CMSPAR). Speed and the other flags are not in it.
uint32_t format_cflag(uint8_t lcr);

} // namespace pc
