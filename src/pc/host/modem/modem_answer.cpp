// The answering side of the modem: a call comes in, rings, and is answered by S0 or ATA.
#include "pc/host/modem/modem.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pc {

namespace {

constexpr uint64_t kRingEveryUs = 6 * Modem::kSecondUs;
constexpr uint64_t kRingLastsUs = 2 * Modem::kSecondUs;
// An unanswered call is let go after this many rings (or S0, when that is more), so a caller
// that never hangs up, or a half-open connection, cannot keep the line for ever.
constexpr unsigned kMostRings = 20;

} // namespace

void Modem::answer_or_wait() {
    if (phase_ == Phase::Ringing) {
        cancel(ring_event_);
        int fd = call_fd_;
        call_fd_ = -1;
        // What the caller sent before the answer is dropped: what waits now, unread (TCP
        // discards it in the kernel). What the caller sends from here on is the call's.
        int waiting = 0;
        if (ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0)
            ::recv(fd, nullptr, size_t(waiting), MSG_DONTWAIT | MSG_TRUNC);
        m_.unwatch(fd);
        call_events_ = 0;
        start_call(fd);
        result(ModemResult::Connect);
        return;
    }
    phase_ = Phase::Waiting;
    update_listener();
    start_carrier_wait();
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

} // namespace pc
