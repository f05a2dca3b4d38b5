#include "session/connect_wait.h"

#include "console/keyboard.h"
#include "console/ticks.h"
#include "serial/serial.h"

namespace {

constexpr uint32_t kTicksPerDay = 0x1800B0;
constexpr int32_t kWaitTicksPerSecond = 18;

// The BIOS count goes back to 0 at midnight, so a deadline set late in the day could lie past
// the last count and never come. The wait counts on past the reset instead: a reading below the
// one before means a new day, and a day's ticks are added from then on.
struct DayClock {
    TickCount last;
    uint32_t carry;
};

uint32_t read_clock(DayClock &clock) {
    TickCount now = ticks_now();
    if (now < clock.last)
        clock.carry += kTicksPerDay;
    clock.last = now;
    return now + clock.carry;
}

} // namespace

ConnectOutcome wait_for_connect(const char *response, int16_t timeout) {
    DayClock clock{ticks_now(), 0};
    uint32_t start = clock.last;
    // A negative timeout (only a hand-edited file gives one) ends the wait at once, as 0 does,
    // rather than leaving it to where in the day the count happens to be.
    int32_t wait_ticks = timeout < 0 ? 0 : int32_t(timeout) * kWaitTicksPerSecond;
    uint32_t deadline = start + uint32_t(wait_ticks);
    int16_t match = 0;

    for (;;) {
        if (read_clock(clock) >= deadline)
            break;
        if (key_pending() && key_read() == KEY_ESC)
            return CONNECT_ABORTED;
        if (serial_receive_empty())
            continue;
        int byte = serial_receive_byte();
        // The terminator is never compared: an empty response never matches, a NUL byte never
        // counts as part of one.
        if (response[match] != '\0' && byte == uint8_t(response[match])) {
            if (response[++match] == '\0')
                break;
        } else {
            match = 0; // the differing byte does not start a new match
        }
    }
    return read_clock(clock) < deadline ? CONNECT_MADE : CONNECT_TIMED_OUT;
}
