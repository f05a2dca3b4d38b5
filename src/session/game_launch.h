// The connected path: the game on the live line, then the hang-up.
#pragma once

#include <cstdint>

// -1 when vtx.com cannot be started, else its DOS return value.
int16_t launch_game(uint16_t port, int16_t irq, const char *mission);
