/*
 * Gives the screen and the open serial line to the game, then takes the screen back, reports the
 * outcome and hangs up either way.
 */
#include "session/connected_path.h"

#include "console/colors.h"
#include "console/screen.h"
#include "console/ticks.h"
#include "forms/error_box.h"
#include "serial/serial.h"
#include "session/launch_game.h"
#include "session/status_lines.h"
#include "settings/settings.h"

static void hang_up() {
    // The break goes out before the close, which drops DTR and RTS.
    serial_send_break();
    serial_close();
}

int16_t run_connected_path(uint16_t port, int16_t irq) {
    status_line(1, "Connection successful");
    delay_seconds(2);
    status_line(1, "Spawning Zarvonthelix...");
    delay_seconds(2);

    screen_restore();
    int16_t result = launch_game(port, irq, settings_table[settings_find(SETTING_MISSION)].value);
    screen_init(SCREEN_DIRECT, SCREEN_KEEP_MODE, SCREEN_KEEP_FONT);

    // Nonzero covers a failed start (-1) and a game that returned its own nonzero code.
    if (result != 0) {
        beep();
        show_error("Failed spawning Zarvonthelix", nullptr);
        hang_up();
        return 0;
    }
    screen_set_colors(WHITE, BLUE);
    screen_clear();
    screen_put_centered(0, "Returning from Zarvonthelix...");
    delay_seconds(2);
    hang_up();
    return 1;
}
