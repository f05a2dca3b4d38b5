// Keystrokes from the BIOS keyboard buffer, as key codes.
#include "console/keyboard.h"

#include "pc/pc.h"

int key_pending() {
    return dos_input_status();
}

KeyCode key_read() {
    Registers regs{};
    regs.ah = 0x00;
    int86(0x16, regs);
    if (regs.al != 0)
        return KeyCode(regs.al);
    return KeyCode(0x100 | regs.ah);
}

void key_flush() {
    while (key_pending())
        key_read();
}
