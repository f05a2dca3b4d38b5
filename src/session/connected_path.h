// The connected path: the game on the live line, then the hang-up.
#pragma once

#include <cstdint>

// From the established connection to the hang-up: 1 when the game ran and ended normally.
// Leaves the port closed.
int16_t run_connected_path(uint16_t port, int16_t irq);
