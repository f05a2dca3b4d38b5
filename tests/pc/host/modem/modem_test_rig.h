// Modems on the test PC's COM ports, each used by a small terminal that types and reads through
// its UART's registers as a polling program would. Calls are real loopback sockets; time is
// the virtual clock, except that real peers (processes) get real time to answer.
#pragma once

#include "pc/host/modem/modem.h"
#include "pc/test/test_pc.h"

#include <functional>
#include <string>
#include <string_view>

namespace pc::modem_test {

constexpr uint64_t kSecond = 1000000;

// One port's user: what it typed goes out byte by byte as the transmitter frees, what
// arrives is read at once, each byte with its virtual time.
struct PortUser {
    Uart8250 *uart = nullptr;
    std::string to_type;
    std::string seen;
    std::vector<uint64_t> seen_at;
    void service(uint64_t now);
};

class ModemRig {
  public:
    ModemRig();
    TestPc &pc() { return pc_; }
    Machine &machine() { return pc_.machine(); }
    uint64_t now() { return pc_.machine().now_us(); }

    // A modem on COMn listening on a free loopback port (unless wiring says where), the port
    // open at speed with 8N1, DTR and RTS up.
    Modem &add_modem(int com, ModemWiring wiring = {}, unsigned speed = 9600);
    Modem &modem(int com) { return *modems_[com - 1]; }
    // Raises or drops DTR (RTS stays up).
    void set_dtr(int com, bool on);
    uint8_t msr(int com) { return pc_.uart(com).read_port(pc_.uart(com).base() + 6); }
    // "127000000001" and the modem's listen port: the twelve-digit number of COMn.
    std::string number_of(int com);

    void type(int com, std::string_view text) { users_[com - 1].to_type += text; }
    std::string &seen(int com) { return users_[com - 1].seen; }
    const std::vector<uint64_t> &seen_at(int com) { return users_[com - 1].seen_at; }
    // Everything seen since the last call, and how much that is.
    std::string take(int com);
    size_t unread(int com) { return seen(com).size() - taken_[com - 1]; }

    // Runs the PC until done() or until limit_us of virtual time have passed; false then.
    bool run_until(const std::function<bool()> &done, uint64_t limit_us = 120 * kSecond);
    void run_for(uint64_t us);
    // Waits until COMn has seen text (since the last take).
    bool wait_for(int com, std::string_view text, uint64_t limit_us = 120 * kSecond);
    // Types a command line with its CR and waits for the result that ends it.
    std::string command(int com, std::string_view line);
    // Dials from caller to answerer (S0=1 there) and waits for both CONNECTs.
    bool connect(int caller, int answerer);

    // While set, time passes as on the host (a millisecond of virtual time per millisecond
    // waited), so a process at the far end has the time it needs to answer.
    bool real_peer = false;

  private:
    TestPc pc_;
    Modem *modems_[4] = {};
    PortUser users_[4];
    size_t taken_[4] = {};
    void service_users();
};

// A loopback port that nothing listens on: bound, so no one else can take it meanwhile.
struct ClosedPort {
    ClosedPort();
    ~ClosedPort();
    int fd;
    uint16_t port;
};

// A plain listener for a test to be the far end of a call itself.
struct RawListener {
    RawListener();
    ~RawListener();
    int accept_one(); // the call, once a modem has dialled it
    int fd;
    uint16_t port;
};

// A listener whose queue is full, so a further connect is never answered.
struct SilentListener {
    SilentListener();
    ~SilentListener();
    int fd, filler;
    uint16_t port;
};

} // namespace pc::modem_test
