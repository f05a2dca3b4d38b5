// Keystrokes as key codes: ASCII, or 256 + the scan code for keys without one.
#pragma once

#include <cstdint>

typedef int16_t KeyCode;

enum : KeyCode {
    KEY_BACKSPACE = 8,
    KEY_TAB = 9,
    KEY_ENTER = 13,
    KEY_ESC = 27,
    KEY_F10 = 324,
    KEY_UP = 328,
    KEY_LEFT = 331,
    KEY_RIGHT = 333,
    KEY_DOWN = 336,
    KEY_DEL = 339,
};

int key_pending();
KeyCode key_read();
void key_flush();
