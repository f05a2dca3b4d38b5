// The BIOS tick count, about 18.2 ticks a second, and waits counted in it.
#pragma once

#include <cstdint>

typedef uint32_t TickCount;

TickCount ticks_now();
void delay_seconds(int16_t n);
// True once more than limit ticks have passed since start, as the serial driver's waits count.
int ticks_elapsed_over(TickCount start, int32_t limit);
