// The PC character set (code page 437) as Unicode, every byte with a glyph of its own: the
// control range shows as the VGA draws it (16 is ►, 24 is ↑), as does 127 (⌂).
#pragma once

#include <cstdint>

namespace pc {

// The UTF-8 text of the glyph for a byte; 0 and 255 show blank.
const char *cp437_utf8(uint8_t byte);
// The code point of the glyph for a byte.
uint32_t cp437_code_point(uint8_t byte);
// The nearest printable ASCII character (20h to 7Eh) to the glyph for a byte.
char cp437_ascii(uint8_t byte);
// The ISO 8859-1 byte (A0h to FFh) of the glyph for a byte, or -1 if that charset has none.
int cp437_latin1(uint8_t byte);
// The byte from 128 to 255 whose glyph is this code point, or -1.
int cp437_from_code_point(uint32_t code_point);

} // namespace pc
