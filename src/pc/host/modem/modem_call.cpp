// The modem's call once it is up: data both ways through bounded queues, the escape to
// command mode, and the ends of a call.
#include "pc/host/modem/modem.h"

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pc {

void Modem::start_call(int fd) {
    // A far end that vanished without a word (a half-open connection, a dead link) reads as
    // NO CARRIER within about a minute, also while data waits to go.
    set_call_timeouts(fd);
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
        // A game's leftover process may hold the socket too: the far end must see the end.
        ::shutdown(call_fd_, SHUT_RDWR);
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

// What the call's socket is watched for follows the room in the queues; with nothing to wait
// for it is not watched at all, so a hung-up socket cannot wake the PC over and over.
void Modem::watch_call() {
    if (call_fd_ < 0)
        return;
    short events = 0;
    // A ringing call is not read: what the caller sends before the answer is dropped anyway,
    // and TCP holds back a caller that floods meanwhile. Only its hang-up is watched for.
    if (phase_ == Phase::Ringing)
        events |= POLLRDHUP;
    else if (from_line_.space() >= kReadRoom)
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
    if (phase_ == Phase::Ringing) {
        if (revents & (POLLRDHUP | POLLHUP | POLLERR))
            end_call(); // the caller gave up before the answer
        return;
    }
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
    bool sent = write_out(to_line_, [this](const uint8_t *bytes, size_t length) {
        return ::send(call_fd_, bytes, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    });
    if (!sent)
        far_end_gone();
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

} // namespace pc
