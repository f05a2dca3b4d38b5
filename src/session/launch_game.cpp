/*
 * Turns the port, IRQ and mission into vtx.com's arguments, then calls dos_free_memory before
 * spawning it.
 */
#include "session/launch_game.h"

#include "pc/pc.h"

#include <cstdio>

int16_t launch_game(uint16_t port, int16_t irq, const char *mission) {
    static char port_argument[GAME_ARGUMENT_SIZE];
    // Port 0x3F8 with IRQ 4 becomes "3F8,4".
    snprintf(port_argument, sizeof port_argument, "%03X,%d", unsigned(port), int(irq));
    const char *mission_argument = mission[0] == 'D' ? "DUEL" : "WING";
    const char *const argv[] = {"vtx.com", "PORTX", port_argument, mission_argument, nullptr};
    dos_free_memory();
    return int16_t(dos_spawn("vtx.com", argv));
}
