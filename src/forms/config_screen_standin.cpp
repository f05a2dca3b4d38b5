// A stand-in configuration screen so the shell runs before the forms exist: white on blue, Esc
// quits (0), F10 asks for a session (1). The forms replace this file: delete it when the real
// config_screen is defined in src/forms.
#include "console/keyboard.h"
#include "console/screen.h"
#include "forms/config_screen.h"

int16_t config_screen() {
    screen_set_colors(15, 1);
    screen_clear();
    screen_put_centered(screen_rows() / 2, "Configuration: Esc quits, F10 starts a session");
    for (;;) {
        KeyCode key = key_read();
        if (key == KEY_ESC)
            return 0;
        if (key == KEY_F10)
            return 1;
        beep();
    }
}
