// Dialling: what a number reaches (the phone book, twelve digits, HOST[:PORT]) and the call's
// TCP connect, which never stalls the PC: numeric addresses are connected at once, names are
// resolved on a thread of their own, and the connect itself is non-blocking.
#pragma once

#include "pc/machine.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct addrinfo;
struct sockaddr;

namespace pc {

// dial.NUMBER entries of vtxlink.ports: the number as written, and HOST:PORT.
using PhoneBook = std::vector<std::pair<std::string, std::string>>;

struct DialTarget {
    bool valid = false; // false: nothing can be reached by this number
    std::string host;
    uint16_t port = 23;
};

// The number as the phone book compares it: blanks, dashes, dots and parentheses left out.
std::string phone_digits(std::string_view number);
// HOST, HOST:PORT, [V6ADDRESS]:PORT; the port defaults to default_port.
DialTarget parse_host_port(std::string_view text, uint16_t default_port);
// In order: a phone book entry; twelve digits as an IPv4 address, the digits after them the
// port; else HOST[:PORT] with port 23. Digits that are none of these nor a dotted IPv4
// address reach nothing, so a phone number never goes out as a name to look up or as some
// numeric address.
DialTarget dial_target(std::string_view number, const PhoneBook &book);

// A call's socket ends within about a minute of the far end going silent: keep-alive probes
// find a dead link while the call is idle, and a user timeout of the same length while sent
// data waits unacknowledged (keep-alive does not probe then). A link that heals sooner keeps
// the call.
void set_call_timeouts(int fd);

// Where dialling meets the network: the name resolver (what it gives is freed with
// freeaddrinfo) and the connect. Tests and fuzzing put stand-ins here.
struct DialerNetwork {
    int (*resolve)(const char *host, const char *service, const addrinfo *hints, addrinfo **found);
    int (*connect)(int fd, const sockaddr *address, unsigned length);
};
extern DialerNetwork dialer_network;

// One name look-up at a time: its thread cannot be stopped, so a call given up leaves it
// running to its end. A dial meanwhile waits for it: for the same name its answer serves the
// new call, for another the new look-up starts once it ends.
class ModemDialer {
  public:
    enum Outcome { Connected, Busy, NoCarrier };
    using Done = std::function<void(Outcome, int fd)>;

    explicit ModemDialer(Machine &m) : m_(m) {}
    ~ModemDialer();
    ModemDialer(const ModemDialer &) = delete;
    ModemDialer &operator=(const ModemDialer &) = delete;

    // Starts a call; done runs later, from the PC's event loop, with the connected socket
    // (the caller owns it) or -1. Each address of a name is tried in turn.
    void start(const DialTarget &target, Done done);
    // Stops the call under way; done is not run.
    void cancel();
    bool active() const { return done_ != nullptr; }

  private:
    struct Lookup;
    Machine &m_;
    Done done_;
    std::shared_ptr<Lookup> lookup_; // the look-up under way, wanted or not
    std::string wanted_host_;        // the name the call waits for, when it waits for one
    uint16_t wanted_port_ = 0;
    bool wants_lookup_ = false;
    std::vector<std::vector<uint8_t>> addresses_; // sockaddrs still to try
    size_t next_ = 0;
    int fd_ = -1;
    bool refused_ = false;
    EventId report_event_ = 0;
    bool start_lookup();
    void resolved();
    void try_next();
    void connect_ready();
    void finish(Outcome outcome, int fd);
    void close_socket();
};

} // namespace pc
