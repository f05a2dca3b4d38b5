// Numbers read back out of the settings' texts: the COM channel text and decimal values.
#pragma once

#include <cstdint>

// Channel, base port and IRQ of a text such as "COM1  port 3F8  IRQ 4". Nothing is range-checked
// here; the serial driver does that.
void parse_channel_text(const char *text, int16_t *channel, uint16_t *port, int16_t *irq);

// The decimal number at the start of text: blanks and tabs skipped, an optional sign, the digits
// up to the first non-digit; 0 when there are none. Wraps as 32-bit arithmetic does.
int32_t decimal_value(const char *text);
