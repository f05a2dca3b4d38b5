// Running the game: vtx.com with the port, the IRQ and the mission on its command line.
#pragma once

#include <cstdint>

enum { GAME_ARGUMENT_SIZE = 128 };

// -1 when vtx.com cannot be started, else its DOS return value.
int16_t launch_game(uint16_t port, int16_t irq, const char *mission);
