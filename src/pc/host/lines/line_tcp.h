// `tcp HOST:PORT`: a TCP stream on a COM port's line side. DTR up connects (without blocking:
// numeric addresses at once, names resolved off the event loop), DTR down closes; DCD, DSR and
// CTS are on while connected. RTS down holds back received bytes (and, once the buffer is full,
// TCP's own flow control holds the far end). A stream has no break and no line format: both are
// ignored; the UART already cuts characters to their word length.
#pragma once

#include "pc/host/modem/modem_dial.h"
#include "pc/host/ring.h"
#include "pc/line.h"
#include "pc/machine.h"

#include <cstdint>
#include <string>

namespace pc {

class TcpLine : public Line {
  public:
    // port_name ("COM1") prefixes what is reported; target is HOST:PORT.
    TcpLine(Machine &m, std::string port_name, std::string target);
    ~TcpLine() override;
    TcpLine(const TcpLine &) = delete;
    TcpLine &operator=(const TcpLine &) = delete;

    void set_control(bool dtr, bool rts) override;
    void set_break(bool) override {}
    void set_format(uint16_t, uint8_t) override {}
    void transmit(uint8_t byte) override;
    int next_received() override;
    void hang_up() override;
    int live_descriptor() override { return fd_; }
    void reapply_settings() override;

    bool connected() const { return fd_ >= 0; }
    bool connecting() const { return dialer_.active(); }

  private:
    static constexpr size_t kRingSize = 4096;
    Machine &m_;
    std::string port_name_, target_text_;
    DialTarget target_;
    ModemDialer dialer_;
    int fd_ = -1;
    bool dtr_ = false, rts_ = false;
    std::string last_problem_;

    // Reading stops when the receive ring fills and starts again once it is half empty.
    Ring<uint8_t, kRingSize> rx_, tx_;
    bool rx_paused_ = false;
    uint64_t last_send_us_ = 0;
    EventId flush_event_ = 0;

    void dialed(ModemDialer::Outcome outcome, int fd);
    void close_socket();
    void report(const std::string &problem);
    void set_status(bool on);
    void ready(short revents);
    void read_socket();
    void flush();
    void update_watch();
};

} // namespace pc
