// Start-up, the loop between the configuration screen and sessions, and the end.
#include "shell/main_sequence.h"

#include "console/colors.h"
#include "console/screen.h"
#include "forms/config_screen.h"
#include "forms/line_editor.h"
#include "pc/pc.h"
#include "serial/serial.h"
#include "session/run_session.h"
#include "settings/config_file.h"
#include "settings/settings.h"
#include "shell/closing_screen.h"
#include "shell/dos_hooks.h"

namespace {

constexpr int kExitStatus = 1;

// Ended from outside (SIGTERM, SIGHUP) while the display is held: keep the user's settings as
// a quit would, without a text still open in the line editor; the PC hands the terminal back
// and exits with status 1.
void save_on_terminate() {
    line_editor_give_back();
    config_save();
}

void paint_closing_screen() {
    for (int r = 0; r < CLOSING_ROWS - 1; ++r)
        for (int x = 0; x < CLOSING_COLUMNS; ++x) {
            uint8_t character = closing_screen_image.cells[r][x][0];
            uint8_t attribute = closing_screen_image.cells[r][x][1];
            screen_set_colors(attribute & 0x0F, attribute >> 4);
            screen_put_char(x, r + 1, character);
        }
}

} // namespace

int program_start() {
    serial_reset();
    settings_reset();
    config_load();
    if (!screen_init(SCREEN_DIRECT, SCREEN_KEEP_MODE, SCREEN_KEEP_FONT)) {
        dos_write_stdout("\nFailed initializing video display.\n\n");
        return 0;
    }
    screen_set_colors(WHITE, BLUE);
    screen_clear();
    install_dos_hooks();
    dos_at_terminate(save_on_terminate);
    return 1;
}

// The closing image is painted at columns 0 to 79 of screen rows 1 to 24 whatever the display's
// size; on a smaller one the screen drops the cells past its edge.
void program_finish() {
    config_save();
    dos_at_terminate(nullptr); // saved; an end from outside now has nothing more to keep
    remove_dos_hooks();
    screen_set_colors(LIGHTGRAY, BLACK);
    screen_clear();
    paint_closing_screen();
    screen_restore();
}

int vtxlink_main() {
    if (!program_start())
        dos_exit(kExitStatus);
    while (config_screen() != 0)
        run_session();
    program_finish();
    dos_exit(kExitStatus);
}
