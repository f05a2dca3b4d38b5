// `serial DEVICE`: a serial device of this computer on a COM port's line side. The device is
// opened and locked while the program holds DTR up, and let go when DTR drops: DTR and RTS are
// the device's own, break follows LCR bit 6, the format and speed follow LCR and the divisor;
// its CTS, DSR, DCD and RI come back into the UART.
#pragma once

#include "pc/host/lines/serial_tty.h"
#include "pc/host/ring.h"
#include "pc/line.h"
#include "pc/machine.h"

#include <cstdint>
#include <string>

namespace pc {

class SerialLine : public Line {
  public:
    // port_name ("COM1") prefixes what is reported.
    SerialLine(Machine &m, std::string port_name, std::string device,
               TtyControl &tty = kernel_tty());
    ~SerialLine() override;
    SerialLine(const SerialLine &) = delete;
    SerialLine &operator=(const SerialLine &) = delete;

    void set_control(bool dtr, bool rts) override;
    void set_break(bool on) override;
    void set_format(uint16_t divisor, uint8_t lcr) override;
    void transmit(uint8_t byte) override;
    int next_received() override;
    void hang_up() override;
    int live_descriptor() override { return fd_; }
    void reapply_settings() override;

    bool is_open() const { return fd_ >= 0; }
    unsigned speed() const { return speed_; } // as the device took it, 0 before the first open

  private:
    static constexpr size_t kRingSize = 4096;
    Machine &m_;
    std::string port_name_, device_;
    TtyControl &tty_;
    int fd_ = -1;
    bool dtr_ = false, rts_ = false, break_ = false;
    uint16_t divisor_ = 12;
    uint8_t lcr_ = 0x03;
    unsigned speed_ = 0;
    bool has_modem_status_ = false;
    EventId status_event_ = 0;
    std::string last_problem_;

    // Received characters (a byte and its LINE_ condition) and bytes waiting for the device.
    // Reading stops when the receive ring fills and starts again once it is half empty, so
    // a far end faster than the UART is read in large pieces, not a byte per wake-up.
    Ring<uint16_t, kRingSize> rx_;
    Ring<uint8_t, kRingSize> tx_;
    bool rx_paused_ = false;
    EventId flush_event_ = 0;
    uint64_t last_write_us_ = 0;
    int marking_ = 0; // PARMRK decoding: bytes of a \377 \0 mark seen so far

    void open_device();
    void close_device();
    void lost(const char *why);
    void report(const std::string &problem);
    void apply_format();
    void apply_control();
    void poll_status();
    void set_status(ModemStatus status);
    void ready(short revents);
    void read_device();
    void flush();
    void push_received(int character);
    void update_watch();
};

} // namespace pc
