#include "session/modem_send_string.h"

#include "serial/serial.h"

// Whatever the modem sends while a command goes out (its echo, its replies) is dropped.
static void drain_received() {
    while (!serial_receive_empty())
        serial_receive_byte();
}

int modem_send_string(const char *text) {
    for (const char *p = text; *p != '\0'; ++p) {
        drain_received();
        if (!serial_send_byte(int16_t(uint8_t(*p))))
            return 0;
        drain_received();
    }
    return 1;
}
