// The built-in virtual Hayes modem: the line `modem` of vtxlink.ports and the default on every
// COM port. Calls are TCP connections; the modem runs in the PC's time and never blocks it.
#pragma once

#include "pc/host/modem/modem_command.h"
#include "pc/host/modem/modem_dial.h"
#include "pc/host/modem/modem_listen.h"
#include "pc/host/modem/modem_queue.h"
#include "pc/host/modem/modem_telnet.h"
#include "pc/line.h"
#include "pc/machine.h"

#include <string>

namespace pc {

// What vtxlink.ports says about one modem.
struct ModemWiring {
    int com = 1;        // n of COMn
    std::string listen; // ADDRESS:PORT; empty for 127.0.0.1 and port 2322 + n
    bool telnet = false;
    PhoneBook phone_book;
};

class Modem : public Line {
  public:
    // Idle and Ringing take commands with no call up; Escaped takes them with one.
    enum class Phase { Idle, Ringing, Dialing, Waiting, Online, Escaped };

    Modem(Machine &m, ModemWiring wiring);
    ~Modem() override;
    Modem(const Modem &) = delete;
    Modem &operator=(const Modem &) = delete;

    void attach(LineSide *uart) override;
    void set_control(bool dtr, bool rts) override;
    void set_break(bool) override {} // a break has no meaning for the far end of a TCP call
    void set_format(uint16_t divisor, uint8_t lcr) override;
    void transmit(uint8_t byte) override;
    int next_received() override;
    void hang_up() override;
    // The socket of a connected call, for a child program to use directly.
    int live_descriptor() override;

    static constexpr uint64_t kSecondUs = 1000000;

    Phase phase() const { return phase_; }
    const ModemSettings &settings() const { return settings_; }
    ModemStatus status() const { return status_; }
    bool listening() const { return listener_.is_open(); }
    uint16_t listen_port() const { return listener_.port(); } // 0 before the first listen

  private:
    // Reading the call stops while fewer bytes than this fit, so reads are never tiny.
    static constexpr size_t kReadRoom = LineQueue::capacity() / 4;

    Machine &m_;
    ModemWiring wiring_;
    ModemSettings settings_, stored_;
    int current_register_ = 0;
    Phase phase_ = Phase::Idle;
    bool dtr_ = false, rts_ = false;
    uint16_t divisor_ = 12;

    // The command line being typed.
    enum class Scan { WantA, WantT, Line } scan_ = Scan::WantA;
    std::string line_, last_line_;
    bool line_too_long_ = false;

    // Echo and results, the call's data for the computer, and data for the far end.
    ModemQueue<512> to_computer_;
    LineQueue from_line_, to_line_;

    int call_fd_ = -1;
    short call_events_ = 0; // what the call's socket is watched for; 0 while not watched
    bool carrier_lost_ = false;
    TelnetFraming telnet_;
    ModemDialer dialer_;
    ModemListener listener_;

    EventId timeout_event_ = 0, ring_event_ = 0, ri_off_event_ = 0, guard_event_ = 0,
            dtr_event_ = 0;
    bool ri_ = false, cts_held_ = false;
    unsigned rings_ = 0;
    int pluses_ = 0;
    uint64_t last_from_computer_us_ = 0;
    ModemStatus status_;
    bool pulling_ = false; // inside next_received: the UART is taking bytes already

    unsigned speed() const { return divisor_ ? 115200u / divisor_ : 0; }
    void command_byte(uint8_t byte);
    void online_byte(uint8_t byte);
    void run_line(const std::string &text);
    bool dial(const std::string &number);
    void dialed(ModemDialer::Outcome outcome, int fd);
    void answer_or_wait();
    void incoming(int fd);
    void ring();
    void start_call(int fd);
    void end_call();
    void start_carrier_wait();
    void abort_attempt();
    void escape();
    void dtr_dropped();
    void call_ready(short revents);
    void read_call();
    void write_call();
    void far_end_gone();
    void finish_no_carrier();
    void watch_call();
    void result(ModemResult r);
    void to_computer(const std::string &text);
    void notify();
    void update_status();
    void update_listener();
    void cancel(EventId &event);
};

} // namespace pc
