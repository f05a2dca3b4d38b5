/*
 * Turns a dialled string into a host and port and connects to it from the machine's event loop
 * without blocking. A numeric address goes straight to try_next(); a name goes to a detached
 * thread, whose eventfd wakes resolved() to take over the addresses. try_next() walks the list
 * until a connect succeeds or is in progress, connect_ready() judges the result, and finish()
 * hands the outcome to the caller's callback. The Lookup object is what the thread and the dialer
 * share, and its done flag orders their access to it.
 */
#include "pc/host/modem/modem_dial.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace pc {

namespace {

bool all_digits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    // Empty text is not a number, though the loop finds nothing wrong with it.
    return !s.empty();
}

// 1 to 65535 in decimal; 0 when it is not.
uint16_t port_number(std::string_view s) {
    // Five digits at most keep v to 99999, well inside unsigned; 70000 gets that far and is turned
    // down by the last check.
    if (!all_digits(s) || s.size() > 5)
        return 0;
    unsigned v = 0;
    for (char c : s)
        v = v * 10 + unsigned(c - '0');
    return v > 65535 ? 0 : uint16_t(v);
}

int system_connect(int fd, const sockaddr *address, unsigned length) {
    return ::connect(fd, address, socklen_t(length));
}

// The port of a sockaddr_in or sockaddr_in6 made by socket_address: both keep it in one place.
void set_port(std::vector<uint8_t> &address, uint16_t port) {
    static_assert(offsetof(sockaddr_in, sin_port) == offsetof(sockaddr_in6, sin6_port));
    uint16_t in_network_order = htons(port);
    std::memcpy(address.data() + offsetof(sockaddr_in, sin_port), &in_network_order,
                sizeof in_network_order);
}

// address points to an in_addr for AF_INET and to an in6_addr otherwise. The bytes of the whole
// struct are kept, so both families fit one container and size() is the length connect needs.
std::vector<uint8_t> socket_address(int family, const void *address, uint16_t port) {
    std::vector<uint8_t> out;
    if (family == AF_INET) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        std::memcpy(&sa.sin_addr, address, sizeof sa.sin_addr);
        out.assign(reinterpret_cast<uint8_t *>(&sa), reinterpret_cast<uint8_t *>(&sa + 1));
    } else {
        sockaddr_in6 sa{};
        sa.sin6_family = AF_INET6;
        sa.sin6_port = htons(port);
        std::memcpy(&sa.sin6_addr, address, sizeof sa.sin6_addr);
        out.assign(reinterpret_cast<uint8_t *>(&sa), reinterpret_cast<uint8_t *>(&sa + 1));
    }
    return out;
}

} // namespace

DialerNetwork dialer_network = {::getaddrinfo, system_connect};

// "(555) 123-4567" becomes "5551234567". Letters and colons stay, so a host name still fails
// all_digits().
std::string phone_digits(std::string_view number) {
    std::string out;
    for (char c : number)
        if (c != ' ' && c != '-' && c != '.' && c != '(' && c != ')')
            out += c;
    return out;
}

DialTarget parse_host_port(std::string_view text, uint16_t default_port) {
    DialTarget t;
    std::string_view host = text, port;
    if (!text.empty() && text[0] == '[') {
        size_t close = text.find(']');
        // A bracket that is not closed leaves t invalid, as does text after it that does not begin
        // with a colon.
        if (close == std::string_view::npos)
            return t;
        host = text.substr(1, close - 1);
        std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':')
                return t;
            port = rest.substr(1);
        }
    } else if (size_t colon = text.find(':'); colon != std::string_view::npos &&
                                              text.find(':', colon + 1) == std::string_view::npos) {
        // Exactly one colon splits host from port. Text with more, such as ::1, is taken as a bare
        // IPv6 address and stays whole with the default port.
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    // An empty port, as in "host:", takes the default; a wrong one, such as 70000, becomes 0 and
    // makes the target invalid.
    t.port = port.empty() ? default_port : port_number(port);
    t.host = std::string(host);
    t.valid = !host.empty() && t.port != 0;
    return t;
}

DialTarget dial_target(std::string_view number, const PhoneBook &book) {
    std::string digits = phone_digits(number);
    if (digits.empty())
        return {};
    // The book comes first, so an entry wins over a numeric reading of the same digits; the first
    // match is taken.
    for (auto &[key, value] : book)
        if (phone_digits(key) == digits)
            return parse_host_port(value, 23);
    std::string raw;
    for (char c : number)
        if (c != ' ')
            raw += c;
    if (all_digits(digits)) {
        DialTarget t;
        in_addr address;
        if (digits.size() < 12)
            return inet_pton(AF_INET, raw.c_str(), &address) == 1 ? parse_host_port(raw, 23) : t;
        std::string host;
        for (int i = 0; i < 4; ++i) {
            // Going through a number drops leading zeros: 192168001010 gives 192.168.1.10.
            int octet = std::stoi(digits.substr(size_t(i) * 3, 3));
            if (octet > 255)
                return t;
            if (i > 0)
                host += '.';
            host += std::to_string(octet);
        }
        // 1921680010102323 leaves 2323 as the port. More than five digits left over, or a zero
        // port, make the target invalid.
        t.port = digits.size() > 12 ? port_number(digits.substr(12)) : 23;
        t.host = host;
        t.valid = t.port != 0;
        return t;
    }
    return parse_host_port(raw, 23);
}

void set_call_timeouts(int fd) {
    int on = 1, idle = 30, every = 10, probes = 3;
    // 30 + 10 * 3 = 60 seconds, times 1000 because the user timeout counts in milliseconds and the
    // keep-alive options in seconds.
    unsigned bound_ms = unsigned(idle + every * probes) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &every, sizeof every);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &bound_ms, sizeof bound_ms);
}

// A name being resolved. The thread and the dialer share it, so a call given up before the
// answer comes leaves the thread nothing dangling to write to.
struct ModemDialer::Lookup {
    int event_fd = -1;
    std::string host;
    std::vector<std::vector<uint8_t>> addresses; // port 0: the call that takes them sets it
    std::atomic<bool> done{false};
    // Runs when the last owner lets go, thread or dialer, so the descriptor stays open for the
    // thread's write even after the dialer is gone.
    ~Lookup() {
        if (event_fd >= 0)
            ::close(event_fd);
    }
    // Runs on the look-up thread. self is held by value and keeps the object alive; a failed
    // look-up leaves addresses empty, which the dialer treats as nothing to try.
    static void run(std::shared_ptr<Lookup> self) {
        addrinfo hints{}, *found = nullptr;
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        if (dialer_network.resolve(self->host.c_str(), nullptr, &hints, &found) == 0) {
            for (addrinfo *a = found; a != nullptr; a = a->ai_next) {
                if (a->ai_family == AF_INET)
                    self->addresses.push_back(socket_address(
                        AF_INET, &reinterpret_cast<sockaddr_in *>(a->ai_addr)->sin_addr, 0));
                else if (a->ai_family == AF_INET6)
                    self->addresses.push_back(socket_address(
                        AF_INET6, &reinterpret_cast<sockaddr_in6 *>(a->ai_addr)->sin6_addr, 0));
            }
            freeaddrinfo(found);
        }
        // Release pairs with the acquire in resolved(): once done reads true, the addresses are
        // complete. It comes before the write so that the wake-up finds it set.
        self->done.store(true, std::memory_order_release);
        uint64_t one = 1;
        ssize_t n = ::write(self->event_fd, &one, sizeof one);
        (void)n;
    }
};

ModemDialer::~ModemDialer() {
    cancel();
    // The watch's callback holds this, so it must go before the dialer does.
    if (lookup_)
        m_.unwatch(lookup_->event_fd); // the thread keeps what it shares to the end
}

void ModemDialer::start(const DialTarget &target, Done done) {
    // Clears an earlier call first, so that its socket or pending report cannot end the new one.
    cancel();
    done_ = std::move(done);
    refused_ = false;
    addresses_.clear();
    next_ = 0;
    if (!target.valid) {
        try_next(); // nothing to try: reports NO CARRIER from the loop
        return;
    }
    in_addr v4;
    in6_addr v6;
    if (inet_pton(AF_INET, target.host.c_str(), &v4) == 1) {
        addresses_.push_back(socket_address(AF_INET, &v4, target.port));
    } else if (inet_pton(AF_INET6, target.host.c_str(), &v6) == 1) {
        addresses_.push_back(socket_address(AF_INET6, &v6, target.port));
    } else {
        wanted_host_ = target.host;
        wanted_port_ = target.port;
        wants_lookup_ = true;
        // The running look-up may be for another name; resolved() compares the two and starts a
        // fresh one if they differ.
        if (lookup_) {
            m_.set_watch_events(lookup_->event_fd, POLLIN, true); // an answer is awaited again
            return;
        }
        if (start_lookup())
            return;
        wants_lookup_ = false; // no thread to be had: the call fails like an unknown name
    }
    try_next();
}

// lookup_ is set only once the thread has started. On failure the local pointer is the last owner
// and closes the eventfd.
bool ModemDialer::start_lookup() {
    auto lookup = std::make_shared<Lookup>();
    lookup->host = wanted_host_;
    lookup->event_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (lookup->event_fd < 0)
        return false;
    try {
        std::thread(Lookup::run, lookup).detach();
    } catch (const std::system_error &) {
        return false;
    }
    lookup_ = lookup;
    m_.watch(
        lookup->event_fd, POLLIN, [this](short) { resolved(); }, true);
    return true;
}

void ModemDialer::resolved() {
    // Reading resets the eventfd's counter, so it stops polling as readable.
    uint64_t count;
    ssize_t n = ::read(lookup_->event_fd, &count, sizeof count);
    (void)n;
    if (!lookup_->done.load(std::memory_order_acquire))
        return;
    // The watch goes before the last owner can close the descriptor. Moving lookup_ out empties
    // it, leaving room for start_lookup() to set a new one.
    m_.unwatch(lookup_->event_fd);
    std::shared_ptr<Lookup> finished = std::move(lookup_);
    if (!wants_lookup_)
        return; // given up: the thread has ended, and that was all we waited for
    // Dial A, give up, dial B: A's answer arrives here, is thrown away, and B's look-up starts.
    if (finished->host != wanted_host_) {
        if (start_lookup())
            return;
        finished->addresses.clear(); // no thread: the call fails like an unknown name
    }
    wants_lookup_ = false;
    addresses_ = std::move(finished->addresses);
    for (std::vector<uint8_t> &a : addresses_)
        set_port(a, wanted_port_);
    try_next();
}

// Called for the first address and again after a failed one; next_ moves on before the attempt, so
// no entry is tried twice in a call.
void ModemDialer::try_next() {
    close_socket();
    while (next_ < addresses_.size()) {
        const std::vector<uint8_t> &a = addresses_[next_++];
        auto *sa = reinterpret_cast<const sockaddr *>(a.data());
        int fd = socket(sa->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            continue;
        // A connect that succeeds at once goes the same way as one in progress: the socket polls
        // writable and connect_ready() finishes the call.
        if (dialer_network.connect(fd, sa, unsigned(a.size())) == 0 || errno == EINPROGRESS) {
            fd_ = fd;
            m_.watch(
                fd, POLLOUT, [this](short) { connect_ready(); }, true);
            return;
        }
        // Read before close(), which may change errno.
        if (errno == ECONNREFUSED)
            refused_ = true;
        ::close(fd);
    }
    // One refusal among the addresses is enough for Busy, even if the others failed in another
    // way.
    Outcome outcome = refused_ ? Busy : NoCarrier;
    // Goes through the event loop so that done does not run inside start(); the id is kept for
    // cancel().
    report_event_ = m_.schedule(m_.now_us(), [this, outcome] {
        report_event_ = 0;
        finish(outcome, -1);
    });
}

void ModemDialer::connect_ready() {
    // Writable can mean connected or failed; SO_ERROR tells which, 0 being connected.
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error != 0) {
        if (error == ECONNREFUSED)
            refused_ = true;
        try_next();
        return;
    }
    int fd = fd_;
    // The socket leaves the dialer here: with fd_ at -1, a later close_socket() cannot close what
    // the caller now owns.
    m_.unwatch(fd);
    fd_ = -1;
    // Turns off Nagle's algorithm, so single typed bytes are not held back to be joined with later
    // ones.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    finish(Connected, fd);
}

void ModemDialer::finish(Outcome outcome, int fd) {
    // Moved out and cleared before it is called, so active() is already false and the callback may
    // start a new call.
    Done done = std::move(done_);
    done_ = nullptr;
    addresses_.clear();
    if (done)
        done(outcome, fd);
    else if (fd >= 0)
        ::close(fd);
}

void ModemDialer::close_socket() {
    if (fd_ >= 0) {
        // Unwatched while still open, since the system may give the same number to another file
        // after close().
        m_.unwatch(fd_);
        ::close(fd_);
        fd_ = -1;
    }
}

void ModemDialer::cancel() {
    if (report_event_ != 0) {
        m_.cancel(report_event_);
        report_event_ = 0;
    }
    if (lookup_) // still watched, for its end; no call waits on it now
        m_.set_watch_events(lookup_->event_fd, POLLIN, false);
    // Tells resolved() to throw the answer away when it comes.
    wants_lookup_ = false;
    close_socket();
    addresses_.clear();
    done_ = nullptr;
}

} // namespace pc
