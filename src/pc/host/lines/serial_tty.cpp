// termios2 and BOTHER let the kernel take any speed, not just the B-constants; the kernel's own
// headers are used (not <termios.h>, whose struct termios differs).
#include "pc/host/lines/serial_tty.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace pc {

namespace {

// A standard rate by its B-constant, so programs that only know those (cfgetospeed) read it
// right; any other by BOTHER and the number itself.
tcflag_t speed_code(unsigned speed) {
    static constexpr struct {
        unsigned speed;
        tcflag_t code;
    } kRates[] = {{50, B50},         {75, B75},        {110, B110},     {134, B134},
                  {150, B150},       {200, B200},      {300, B300},     {600, B600},
                  {1200, B1200},     {1800, B1800},    {2400, B2400},   {4800, B4800},
                  {9600, B9600},     {19200, B19200},  {38400, B38400}, {57600, B57600},
                  {115200, B115200}, {230400, B230400}};
    for (auto r : kRates)
        if (r.speed == speed)
            return r.code;
    return BOTHER;
}

class KernelTty : public TtyControl {
  public:
    unsigned set_format(int fd, unsigned speed, uint8_t lcr) override {
        struct termios2 t {};
        if (ioctl(fd, TCGETS2, &t) != 0)
            return 0;
        // Input: no translation, no software flow control; parity, framing and break conditions
        // marked in the data (PARMRK), a real FFh doubled.
        t.c_iflag = INPCK | PARMRK;
        t.c_oflag = 0;
        t.c_lflag = 0;
        // CLOCAL: the line watches DCD itself; HUPCL: DTR drops when the device is closed.
        t.c_cflag = CREAD | CLOCAL | HUPCL | speed_code(speed) | format_cflag(lcr);
        t.c_ispeed = speed;
        t.c_ospeed = speed;
        t.c_cc[VMIN] = 1; // a child given the descriptor reads blocking, a byte at a time
        t.c_cc[VTIME] = 0;
        if (ioctl(fd, TCSETS2, &t) != 0)
            return 0;
        struct termios2 back {};
        if (ioctl(fd, TCGETS2, &back) != 0)
            return 0;
        return back.c_ospeed;
    }

    bool set_modem_control(int fd, bool dtr, bool rts) override {
        int on = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
        int off = (TIOCM_DTR | TIOCM_RTS) & ~on;
        bool ok = true;
        if (on)
            ok = ioctl(fd, TIOCMBIS, &on) == 0;
        if (off)
            ok = ioctl(fd, TIOCMBIC, &off) == 0 && ok;
        return ok;
    }

    bool get_modem_status(int fd, ModemStatus &status) override {
        int bits = 0;
        if (ioctl(fd, TIOCMGET, &bits) != 0)
            return false;
        status.cts = bits & TIOCM_CTS;
        status.dsr = bits & TIOCM_DSR;
        status.dcd = bits & TIOCM_CD;
        status.ri = bits & TIOCM_RI;
        return true;
    }

    bool set_break(int fd, bool on) override { return ioctl(fd, on ? TIOCSBRK : TIOCCBRK) == 0; }

    void discard_output(int fd) override { ioctl(fd, TCFLSH, TCOFLUSH); }
};

} // namespace

uint32_t format_cflag(uint8_t lcr) {
    static constexpr tcflag_t kSizes[4] = {CS5, CS6, CS7, CS8};
    tcflag_t c = kSizes[lcr & 3];
    if (lcr & 0x04)
        c |= CSTOPB;
    if (lcr & 0x08) {
        c |= PARENB;
        if (!(lcr & 0x10))
            c |= PARODD; // odd, or mark when stuck
        if (lcr & 0x20)
            c |= CMSPAR;
    }
    return c;
}

TtyControl &kernel_tty() {
    static KernelTty tty;
    return tty;
}

} // namespace pc
