// The BIOS tick count and the waits counted in it.
//
// Every wait ends across the midnight reset: a count below the start reading means the day
// rolled over, so the difference is taken as a day later (1800B0h ticks added).
#include "console/ticks.h"

#include "pc/pc.h"

namespace {

constexpr uint16_t kBiosData = 0x0040;
constexpr uint16_t kTickLow = 0x006C;
constexpr int32_t kTicksPerDay = 0x1800B0;
constexpr int32_t kTicksPerSecond = 19;

uint32_t upper_three_bytes() {
    return uint32_t(peekb(kBiosData, kTickLow + 3)) << 16 |
           uint32_t(peekb(kBiosData, kTickLow + 2)) << 8 | peekb(kBiosData, kTickLow + 1);
}

// Ticks from start to now, a negative difference counted as a day later.
int32_t ticks_since(TickCount start) {
    int32_t elapsed = int32_t(ticks_now() - start);
    if (elapsed < 0)
        elapsed += kTicksPerDay;
    return elapsed;
}

} // namespace

// The timer can carry between the reads of the count's parts, so the upper bytes are read
// before and after the low byte and the whole read is retried when they changed: the parts
// returned always belong to one count.
TickCount ticks_now() {
    for (;;) {
        uint32_t upper = upper_three_bytes();
        uint8_t low = peekb(kBiosData, kTickLow);
        if (upper_three_bytes() == upper)
            return upper << 8 | low;
    }
}

void delay_seconds(int16_t n) {
    TickCount start = ticks_now();
    int32_t wait = int32_t(n) * kTicksPerSecond;
    for (int32_t elapsed = 0; elapsed < wait;)
        elapsed = ticks_since(start);
}

int ticks_elapsed_over(TickCount start, int32_t limit) {
    return ticks_since(start) > limit ? 1 : 0;
}
