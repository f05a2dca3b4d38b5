// A command to the modem, a byte at a time, with whatever the modem sends meanwhile dropped.
#pragma once

// 0 when a byte could not be sent, else 1.
int modem_send_string(const char *text);
