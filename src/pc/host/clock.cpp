/*
 * Gives the host's monotonic time as microseconds since the HostClock was made, and waits by
 * handing the machine the time left until a deadline.
 */
#include "pc/host/clock.h"

#include <ctime>

namespace pc {

namespace {

uint64_t monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000 + uint64_t(ts.tv_nsec);
}

} // namespace

HostClock::HostClock() : start_ns_(monotonic_ns()) {}

uint64_t HostClock::now_us() {
    return (monotonic_ns() - start_ns_) / 1000;
}

void HostClock::wait(Machine &m, uint64_t deadline_us) {
    if (deadline_us == UINT64_MAX) {
        m.poll_descriptors(-1); // nothing due: the terminal or a line wakes the PC
        return;
    }
    uint64_t now = now_us();
    // A deadline already past gives 0, as the unsigned difference would wrap to a huge wait.
    m.poll_descriptors(deadline_us > now ? int64_t(deadline_us - now) : 0);
}

uint64_t HostClock::time_of_day_us() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local;
    localtime_r(&ts.tv_sec, &local);
    uint64_t seconds =
        uint64_t(local.tm_hour) * 3600 + uint64_t(local.tm_min) * 60 + uint64_t(local.tm_sec);
    // Half a second past 01:00 gives 3600500000.
    return seconds * 1000000 + uint64_t(ts.tv_nsec) / 1000;
}

} // namespace pc
