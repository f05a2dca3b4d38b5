#include "pc/host/modem.h"

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pc {

namespace {

constexpr uint64_t kSecondUs = 1000000;
constexpr uint64_t kRingEveryUs = 6 * kSecondUs;
constexpr uint64_t kRingLastsUs = 2 * kSecondUs;
// An unanswered call is let go after this many rings (or S0, when that is more), so a caller
// that never hangs up, or a half-open connection, cannot keep the line for ever.
constexpr unsigned kMostRings = 20;
// The program's own command buffer holds 128 characters; a longer line answers ERROR.
constexpr size_t kLongestLine = 128;
// Reading the call stops while fewer bytes than this fit, so reads are never tiny.
constexpr size_t kReadRoom = LineQueue::capacity() / 4;

char upper(uint8_t c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : char(c);
}

std::string default_listen(int com) {
    return "127.0.0.1:" + std::to_string(2322 + com);
}

} // namespace

Modem::Modem(Machine &m, ModemWiring wiring)
    : m_(m), wiring_(std::move(wiring)), dialer_(m),
      listener_(m, wiring_.listen.empty() ? default_listen(wiring_.com) : wiring_.listen,
                [this](int fd) { incoming(fd); }) {
    status_.dsr = true;
    update_status();
}

Modem::~Modem() {
    hang_up();
}

void Modem::attach(LineSide *uart) {
    Line::attach(uart);
    if (uart_ != nullptr) {
        uart_->set_modem_status(status_);
        if (!to_computer_.empty() || (phase_ == Phase::Online && !from_line_.empty()))
            uart_->received_available();
    }
}

void Modem::cancel(EventId &event) {
    if (event != 0)
        m_.cancel(event);
    event = 0;
}

// --- the computer's side -------------------------------------------------------------

void Modem::set_format(uint16_t divisor, uint8_t) {
    divisor_ = divisor;
}

void Modem::set_control(bool dtr, bool rts) {
    bool dtr_was = dtr_, rts_was = rts_;
    dtr_ = dtr;
    rts_ = rts;
    if (dtr && !dtr_was)
        cancel(dtr_event_);
    if (!dtr && dtr_was) {
        // S25 is in hundredths of a second: a shorter dip is no drop.
        dtr_event_ = m_.schedule(m_.now_us() + uint64_t(settings_.s[S_DTR_DELAY]) * 10000, [this] {
            dtr_event_ = 0;
            dtr_dropped();
        });
    }
    if (rts && !rts_was)
        notify();
    update_listener();
}

void Modem::transmit(uint8_t byte) {
    switch (phase_) {
    case Phase::Dialing:
    case Phase::Waiting:
        // Any key gives up the call being made or waited for.
        abort_attempt();
        result(ModemResult::NoCarrier);
        break;
    case Phase::Online:
        online_byte(byte);
        break;
    default:
        command_byte(byte);
        break;
    }
    last_from_computer_us_ = m_.now_us();
}

int Modem::next_received() {
    int byte = to_computer_.pop();
    if (byte >= 0 || phase_ != Phase::Online)
        return byte >= 0 ? byte : LINE_NONE;
    if (settings_.flow == 3 && !rts_)
        return LINE_NONE; // the computer holds RTS down: it has no room
    byte = from_line_.pop();
    if (byte >= 0) {
        if (call_fd_ >= 0 && !(call_events_ & POLLIN) && from_line_.space() >= kReadRoom)
            watch_call();
        return byte;
    }
    if (carrier_lost_) {
        // Everything the far end sent before hanging up has been handed over.
        pulling_ = true;
        finish_no_carrier();
        pulling_ = false;
        byte = to_computer_.pop();
    }
    return byte >= 0 ? byte : LINE_NONE;
}

void Modem::hang_up() {
    dtr_ = rts_ = false;
    dialer_.cancel();
    cancel(timeout_event_);
    cancel(dtr_event_);
    phase_ = Phase::Idle;
    end_call();
    listener_.close();
}

int Modem::live_descriptor() {
    return phase_ == Phase::Online || phase_ == Phase::Escaped ? call_fd_ : -1;
}

// --- command mode --------------------------------------------------------------------

void Modem::command_byte(uint8_t byte) {
    if (settings_.echo)
        to_computer(std::string(1, char(byte)));
    switch (scan_) {
    case Scan::WantA:
        if (upper(byte) == 'A')
            scan_ = Scan::WantT;
        return;
    case Scan::WantT:
        if (upper(byte) == 'T') {
            scan_ = Scan::Line;
            line_.clear();
            line_too_long_ = false;
        } else if (byte == '/') {
            scan_ = Scan::WantA;
            run_line(last_line_);
        } else if (upper(byte) != 'A') {
            scan_ = Scan::WantA;
        }
        return;
    case Scan::Line:
        if (byte == settings_.s[S_CR]) {
            scan_ = Scan::WantA;
            if (line_too_long_) {
                result(ModemResult::Error);
            } else {
                last_line_ = line_;
                run_line(line_);
            }
        } else if (byte == settings_.s[S_BS]) {
            if (!line_.empty())
                line_.pop_back();
        } else if (byte >= 32 && byte < 127) {
            if (line_.size() < kLongestLine)
                line_ += char(byte);
            else
                line_too_long_ = true;
        }
        return; // other control characters (LF among them) are no part of a command
    }
}

void Modem::run_line(const std::string &text) {
    std::vector<AtCommand> commands;
    bool ok = parse_at_line(text, commands);
    std::string info;
    for (const AtCommand &c : commands) {
        int applied = apply_setting(c, settings_, current_register_, info);
        if (applied == 1)
            continue;
        if (applied == 0) {
            ok = false;
            break;
        }
        if (c.amp) { // &W, the only one left
            stored_ = settings_;
            continue;
        }
        bool goes_on = false; // A, D and O end the line and answer later
        switch (c.letter) {
        case 'A':
            if (phase_ != Phase::Idle && phase_ != Phase::Ringing) {
                ok = false;
                break;
            }
            to_computer(info);
            answer_or_wait();
            return;
        case 'D':
            if (phase_ == Phase::Escaped) {
                ok = false;
                break;
            }
            to_computer(info);
            if (!dial(c.dial))
                result(ModemResult::Error);
            return;
        case 'O':
            if (phase_ != Phase::Escaped) {
                ok = false;
                break;
            }
            to_computer(info);
            phase_ = Phase::Online;
            pluses_ = 0;
            result(ModemResult::Connect);
            notify();
            return;
        case 'H':
            if (c.number == 0)
                end_call();
            goes_on = true;
            break;
        case 'Z':
            end_call();
            settings_ = stored_;
            goes_on = true;
            break;
        case 'I':
            if (c.number == 0)
                info += format_info("vtxlink modem", settings_);
            else if (c.number == 1)
                info += format_info(listener_.address(), settings_);
            goes_on = true;
            break;
        }
        if (!goes_on) {
            ok = false;
            break;
        }
    }
    to_computer(info);
    result(ok ? ModemResult::Ok : ModemResult::Error);
}

// --- dialling ------------------------------------------------------------------------

bool Modem::dial(const std::string &number) {
    if (phone_digits(number).empty())
        return false;
    if (phase_ == Phase::Ringing)
        end_call(); // picking up the receiver to dial lets the ringing call go
    phase_ = Phase::Dialing;
    update_listener();
    uint64_t wait = settings_.s[S_CARRIER_WAIT] ? settings_.s[S_CARRIER_WAIT] : 1;
    timeout_event_ = m_.schedule(m_.now_us() + wait * kSecondUs, [this] {
        timeout_event_ = 0;
        abort_attempt();
        result(ModemResult::NoCarrier);
    });
    dialer_.start(dial_target(number, wiring_.phone_book),
                  [this](ModemDialer::Outcome outcome, int fd) { dialed(outcome, fd); });
    return true;
}

void Modem::dialed(ModemDialer::Outcome outcome, int fd) {
    cancel(timeout_event_);
    if (outcome == ModemDialer::Connected) {
        start_call(fd);
        result(ModemResult::Connect);
        return;
    }
    phase_ = Phase::Idle;
    update_listener();
    result(outcome == ModemDialer::Busy ? ModemResult::Busy : ModemResult::NoCarrier);
}

// Stops a dial or an ATA wait; the caller gives the result.
void Modem::abort_attempt() {
    dialer_.cancel();
    cancel(timeout_event_);
    phase_ = Phase::Idle;
    update_listener();
}

// --- answering -----------------------------------------------------------------------

void Modem::answer_or_wait() {
    if (phase_ == Phase::Ringing) {
        cancel(ring_event_);
        int fd = call_fd_;
        call_fd_ = -1;
        // What the caller sent before the answer is dropped, the bytes already here too.
        uint8_t scrap[4096];
        for (int i = 0; i < 64 && ::recv(fd, scrap, sizeof scrap, MSG_DONTWAIT) > 0; ++i) {
        }
        m_.unwatch(fd);
        call_events_ = 0;
        start_call(fd);
        result(ModemResult::Connect);
        return;
    }
    phase_ = Phase::Waiting;
    update_listener();
    uint64_t wait = settings_.s[S_CARRIER_WAIT] ? settings_.s[S_CARRIER_WAIT] : 1;
    timeout_event_ = m_.schedule(m_.now_us() + wait * kSecondUs, [this] {
        timeout_event_ = 0;
        abort_attempt();
        result(ModemResult::NoCarrier);
    });
}

void Modem::incoming(int fd) {
    if (phase_ == Phase::Waiting) {
        cancel(timeout_event_);
        start_call(fd);
        result(ModemResult::Connect);
        return;
    }
    if (phase_ != Phase::Idle || !dtr_) {
        ::close(fd);
        return;
    }
    phase_ = Phase::Ringing;
    call_fd_ = fd;
    rings_ = 0;
    settings_.s[S_RING_COUNT] = 0;
    update_listener();
    watch_call();
    ring();
}

void Modem::ring() {
    ring_event_ = 0;
    ++rings_;
    if (settings_.s[S_RING_COUNT] < 255)
        ++settings_.s[S_RING_COUNT];
    result(ModemResult::Ring);
    ri_ = true;
    update_status();
    cancel(ri_off_event_);
    ri_off_event_ = m_.schedule(m_.now_us() + kRingLastsUs, [this] {
        ri_off_event_ = 0;
        ri_ = false;
        update_status();
    });
    unsigned answer_at = settings_.s[S_RINGS_TO_ANSWER];
    if (answer_at > 0 && settings_.s[S_RING_COUNT] >= answer_at) {
        answer_or_wait();
        return;
    }
    if (rings_ >= (answer_at > kMostRings ? answer_at : kMostRings)) {
        end_call();
        return;
    }
    ring_event_ = m_.schedule(m_.now_us() + kRingEveryUs, [this] { ring(); });
}

// --- the call ------------------------------------------------------------------------

void Modem::start_call(int fd) {
    // A far end that vanished without a word (a half-open connection) is found out by TCP's
    // keep-alive within about a minute, and reads as NO CARRIER.
    int on = 1, idle = 30, every = 10, probes = 3;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &every, sizeof every);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    cancel(ring_event_);
    cancel(ri_off_event_);
    ri_ = false;
    call_fd_ = fd;
    call_events_ = 0;
    carrier_lost_ = false;
    from_line_.clear();
    to_line_.clear();
    if (wiring_.telnet)
        telnet_.start(to_line_);
    phase_ = Phase::Online;
    pluses_ = 0;
    last_from_computer_us_ = m_.now_us();
    update_listener();
    watch_call();
    update_status();
}

// Lets go of the call, ringing or connected, and goes back to command mode.
void Modem::end_call() {
    cancel(ring_event_);
    cancel(ri_off_event_);
    cancel(guard_event_);
    if (call_fd_ >= 0) {
        if (call_events_)
            m_.unwatch(call_fd_);
        ::close(call_fd_);
    }
    call_fd_ = -1;
    call_events_ = 0;
    carrier_lost_ = false;
    from_line_.clear();
    to_line_.clear();
    ri_ = false;
    pluses_ = 0;
    if (phase_ == Phase::Ringing || phase_ == Phase::Online || phase_ == Phase::Escaped)
        phase_ = Phase::Idle;
    update_listener();
    update_status();
}

void Modem::finish_no_carrier() {
    end_call();
    result(ModemResult::NoCarrier);
}

void Modem::online_byte(uint8_t byte) {
    uint64_t now = m_.now_us();
    uint64_t guard = uint64_t(settings_.s[S_GUARD]) * 20000; // S12 is in fiftieths
    uint8_t escape_char = settings_.s[S_ESCAPE];
    uint64_t quiet = now - last_from_computer_us_;
    if (pluses_ == 3) { // a byte inside the guard time after the third: no escape
        cancel(guard_event_);
        pluses_ = 0;
    }
    if (escape_char <= 127 && byte == escape_char) {
        if (pluses_ > 0 && (guard == 0 || quiet < guard))
            ++pluses_;
        else
            pluses_ = guard == 0 || quiet >= guard ? 1 : 0;
        if (pluses_ == 3)
            guard_event_ = m_.schedule(now + guard, [this] {
                guard_event_ = 0;
                escape();
            });
    } else {
        pluses_ = 0;
    }
    // The escape characters go to the far end too, as on any Hayes modem: until the guard
    // time has passed they are data.
    if (call_fd_ < 0)
        return;
    if (wiring_.telnet)
        telnet_.send(byte, to_line_);
    else
        to_line_.push(byte);
    watch_call();
    update_status();
}

void Modem::escape() {
    if (phase_ != Phase::Online)
        return;
    pluses_ = 0;
    phase_ = Phase::Escaped;
    scan_ = Scan::WantA;
    result(ModemResult::Ok);
    if (carrier_lost_)
        finish_no_carrier();
}

void Modem::dtr_dropped() {
    if (dtr_)
        return;
    if (settings_.dtr_mode == 0)
        return;
    if (settings_.dtr_mode == 1) {
        if (phase_ == Phase::Online)
            escape();
        return;
    }
    bool had_call = phase_ == Phase::Online || phase_ == Phase::Escaped ||
                    phase_ == Phase::Dialing || phase_ == Phase::Waiting;
    abort_attempt();
    end_call();
    if (settings_.dtr_mode == 3)
        settings_ = stored_;
    scan_ = Scan::WantA;
    if (had_call)
        result(ModemResult::NoCarrier);
}

// What the call's socket is watched for follows the room in the queues; with nothing to wait
// for it is not watched at all, so a hung-up socket cannot wake the PC over and over.
void Modem::watch_call() {
    if (call_fd_ < 0)
        return;
    short events = 0;
    if (phase_ == Phase::Ringing || from_line_.space() >= kReadRoom)
        events |= POLLIN;
    if (phase_ != Phase::Ringing && !to_line_.empty())
        events |= POLLOUT;
    if (events == call_events_)
        return;
    if (events == 0)
        m_.unwatch(call_fd_);
    else if (call_events_ == 0)
        m_.watch(call_fd_, events, [this](short revents) { call_ready(revents); });
    else
        m_.set_watch_events(call_fd_, events, false);
    call_events_ = events;
}

void Modem::call_ready(short revents) {
    if (revents & POLLOUT)
        write_call();
    if (call_fd_ >= 0 && (revents & (POLLIN | POLLHUP | POLLERR)))
        read_call();
    watch_call();
    update_status();
}

void Modem::read_call() {
    uint8_t bytes[LineQueue::capacity()];
    size_t room = phase_ == Phase::Ringing ? sizeof bytes : from_line_.space();
    if (room == 0)
        return;
    ssize_t n = ::recv(call_fd_, bytes, room, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (n <= 0) {
        far_end_gone();
        return;
    }
    if (phase_ == Phase::Ringing)
        return; // not answered yet: dropped
    bool was_empty = from_line_.empty();
    for (ssize_t i = 0; i < n; ++i) {
        int data = wiring_.telnet ? telnet_.receive(bytes[i], to_line_) : bytes[i];
        if (data >= 0)
            from_line_.push(uint8_t(data));
    }
    if (was_empty && !from_line_.empty() && phase_ == Phase::Online)
        notify();
}

void Modem::write_call() {
    while (!to_line_.empty()) {
        size_t length;
        const uint8_t *bytes = to_line_.front(length);
        ssize_t n = ::send(call_fd_, bytes, length, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                far_end_gone();
            return;
        }
        to_line_.drop(size_t(n));
    }
}

void Modem::far_end_gone() {
    if (phase_ == Phase::Ringing) {
        end_call(); // the caller gave up before the answer
        return;
    }
    if (call_events_)
        m_.unwatch(call_fd_);
    call_events_ = 0;
    ::close(call_fd_);
    call_fd_ = -1;
    to_line_.clear();
    carrier_lost_ = true;
    if (phase_ == Phase::Escaped || from_line_.empty())
        finish_no_carrier();
}

// --- output and status ---------------------------------------------------------------

void Modem::result(ModemResult r) {
    to_computer(format_result(r, r == ModemResult::Connect ? speed() : 0, settings_));
}

void Modem::to_computer(const std::string &text) {
    if (text.empty())
        return;
    // A result that does not fit whole is dropped: the computer is not reading anyway.
    if (to_computer_.push(text.data(), text.size()))
        notify();
}

void Modem::notify() {
    if (uart_ != nullptr && !pulling_)
        uart_->received_available();
}

void Modem::update_status() {
    // CTS tells the computer to hold off while the far end is not taking data (&K3).
    if (to_line_.size() > to_line_.capacity() * 3 / 4)
        cts_held_ = true;
    else if (to_line_.size() < to_line_.capacity() / 4)
        cts_held_ = false;
    ModemStatus s;
    s.dsr = true;
    s.cts = settings_.flow != 3 || !cts_held_;
    s.dcd = settings_.dcd_mode == 0 || phase_ == Phase::Online || phase_ == Phase::Escaped;
    s.ri = ri_;
    if (s == status_)
        return;
    status_ = s;
    if (uart_ != nullptr)
        uart_->set_modem_status(s);
}

void Modem::update_listener() {
    if (dtr_ && (phase_ == Phase::Idle || phase_ == Phase::Waiting))
        listener_.open();
    else
        listener_.close();
}

} // namespace pc
