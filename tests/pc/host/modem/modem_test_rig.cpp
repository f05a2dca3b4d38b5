/*
 * Runs modems and the terminals that use them on one virtual clock. Typing only queues text: bytes
 * move when run_until services the ports, and the other waits are built on it. Each port's
 * received text only grows, with a mark for how much a test has taken, so waiting for text and
 * taking it are separate steps. The socket helpers at the end provide far ends that accept, refuse
 * or never answer.
 */
#include "pc/host/modem/modem_test_rig.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pc::modem_test {

namespace {

// Has a useful answer only once the socket is bound, since the kernel picks the port at bind.
uint16_t bound_port(int fd) {
    sockaddr_in sa{};
    socklen_t length = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &length);
    return ntohs(sa.sin_port);
}

// Port 0 binds to a free port and leaves listening to the caller; another port is one to connect
// to, with a blocking connect.
int loopback_socket(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (port == 0)
        bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    else
        connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    return fd;
}

} // namespace

void PortUser::service(uint64_t now) {
    uint16_t base = uart->base();
    // Reading RBR clears the data-ready bit, so the loop ends when the UART has no more. seen and
    // seen_at grow together, one time for each byte.
    while (uart->lsr() & Uart8250::LSR_DR) {
        seen += char(uart->read_port(base + Uart8250::RBR));
        seen_at.push_back(now);
    }
    // Writing stops while the holding register is full, which keeps typing at the UART's pace.
    while (!to_type.empty() && (uart->lsr() & Uart8250::LSR_THRE)) {
        uart->write_port(base + Uart8250::THR, uint8_t(to_type[0]));
        to_type.erase(0, 1);
    }
}

ModemRig::ModemRig() {
    for (int i = 0; i < 4; ++i)
        users_[i].uart = &pc_.uart(i + 1);
}

Modem &ModemRig::add_modem(int com, ModemWiring wiring, unsigned speed) {
    wiring.com = com;
    if (wiring.listen.empty())
        wiring.listen = "127.0.0.1:0";
    auto modem = std::make_unique<Modem>(machine(), wiring);
    // The plain pointer is taken before ownership moves to the PC with attach_line.
    modems_[com - 1] = modem.get();
    pc_.attach_line(com, std::move(modem));
    Uart8250 &u = pc_.uart(com);
    // 9600 gives 12, so DLL is 12 and DLM 0.
    uint16_t divisor = uint16_t(115200 / speed);
    // The top bit of LCR puts the divisor latches in place of the data register. It must be
    // cleared again, as 0x03 does, before bytes are sent.
    u.write_port(u.base() + Uart8250::LCR, 0x83);
    u.write_port(u.base() + Uart8250::DLL, uint8_t(divisor));
    u.write_port(u.base() + Uart8250::DLM, uint8_t(divisor >> 8));
    u.write_port(u.base() + Uart8250::LCR, 0x03);
    set_dtr(com, true);
    return *modems_[com - 1];
}

void ModemRig::set_dtr(int com, bool on) {
    // MCR is written whole, so RTS and OUT2 are repeated here or they would fall with DTR.
    Uart8250 &u = pc_.uart(com);
    u.write_port(u.base() + Uart8250::MCR,
                 uint8_t(Uart8250::MCR_RTS | Uart8250::MCR_OUT2 | (on ? Uart8250::MCR_DTR : 0)));
}

std::string ModemRig::number_of(int com) {
    return "127000000001" + std::to_string(modem(com).listen_port());
}

std::string ModemRig::take(int com) {
    std::string out = seen(com).substr(taken_[com - 1]);
    taken_[com - 1] = seen(com).size();
    return out;
}

void ModemRig::service_users() {
    for (int i = 0; i < 4; ++i)
        if (modems_[i] != nullptr)
            users_[i].service(now());
}

bool ModemRig::run_until(const std::function<bool()> &done, uint64_t limit_us) {
    Machine &m = machine();
    uint64_t deadline = now() + limit_us;
    for (;;) {
        service_users();
        if (done())
            return true;
        // Descriptor work comes before time: while there is some, the loop goes round with the
        // clock standing still.
        if (m.poll_descriptors(0))
            continue;
        uint64_t next = m.next_event_us();
        if (real_peer) {
            if (m.poll_descriptors(1000))
                continue;
            next = std::min(next, now() + 1000);
        } else if (std::any_of(m.watches().begin(), m.watches().end(),
                               [](auto &w) { return w.expecting; })) {
            // A connect or a name lookup under way is given real time, as the test clock does.
            if (m.poll_descriptors(50000))
                continue;
        } else if (next > now() + 10000 && m.poll_descriptors(2000)) {
            // Before a jump in time, bytes in flight on loopback get a moment to arrive (on
            // a busy machine the kernel may deliver them a little later).
            continue;
        }
        // The clock stops exactly at the limit, events due by then run, and done gets a last
        // chance. An event at the deadline itself is still handled by the normal path.
        if (next > deadline) {
            pc_.clock().set(deadline);
            m.run_due_events();
            service_users();
            return done();
        }
        // An overdue event must not turn the clock back.
        pc_.clock().set(std::max(next, now()));
        m.run_due_events();
    }
}

void ModemRig::run_for(uint64_t us) {
    run_until([] { return false; }, us);
}

bool ModemRig::wait_for(int com, std::string_view text, uint64_t limit_us) {
    // Text that came since the last take counts at once, and is left in place for take.
    return run_until([&] { return seen(com).find(text, taken_[com - 1]) != std::string::npos; },
                     limit_us);
}

std::string ModemRig::command(int com, std::string_view line) {
    type(com, line);
    type(com, "\r");
    Uart8250 &u = pc_.uart(com);
    // TEMT shows that the CR has left the shift register too, not just the queue. At 9600 a
    // character takes about 1 ms, so the 100 ms below hold a result of some 90 characters.
    run_until([&] { return users_[com - 1].to_type.empty() && (u.lsr() & Uart8250::LSR_TEMT); });
    run_for(100000); // the result follows at once, a character time a byte
    return take(com);
}

bool ModemRig::connect(int caller, int answerer) {
    command(answerer, "ATS0=1");
    type(caller, "ATDT" + number_of(answerer) + "\r");
    bool ok = wait_for(caller, "CONNECT") && wait_for(answerer, "CONNECT");
    // Lets the rest of the CONNECT lines arrive, so that they are taken here and not mixed with
    // the test's data.
    run_for(100000);
    take(caller);
    take(answerer);
    return ok;
}

// Relies on fd being declared before port, as members are initialised in that order.
ClosedPort::ClosedPort() : fd(loopback_socket(0)), port(bound_port(fd)) {}
ClosedPort::~ClosedPort() {
    close(fd);
}

RawListener::RawListener() : fd(loopback_socket(0)) {
    listen(fd, 4);
    port = bound_port(fd);
}
RawListener::~RawListener() {
    close(fd);
}
int RawListener::accept_one() {
    int call = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    int one = 1; // each send a segment of its own at once, as the test means it
    setsockopt(call, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return call;
}

SilentListener::SilentListener() : fd(loopback_socket(0)), filler(-1) {
    listen(fd, 0);
    port = bound_port(fd);
    // Connects only after listen, or it would be refused. With a backlog of 0 this one connection
    // fills the queue.
    filler = loopback_socket(port);
}
SilentListener::~SilentListener() {
    close(filler);
    close(fd);
}

} // namespace pc::modem_test
