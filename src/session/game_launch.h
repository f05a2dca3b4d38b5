// The connected path: the game on the live line, then the hang-up.
#pragma once

#include <cstdint>

enum { GAME_ARGUMENT_SIZE = 128 };

// -1 when vtx.com cannot be started, else its DOS return value.
int16_t launch_game(uint16_t port, int16_t irq, const char *mission);

// From the established connection to the hang-up: 1 when the game ran and ended normally.
// Leaves the port closed.
int16_t run_connected_path(uint16_t port, int16_t irq);
