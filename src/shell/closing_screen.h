// The closing notice painted at exit: a fixed image of 25 rows of 80 cells, each cell a
// character (code page 437) and its attribute.
#pragma once

#include <cstdint>

enum { CLOSING_ROWS = 25, CLOSING_COLUMNS = 80 };

struct CharacterImage {
    uint8_t cells[CLOSING_ROWS][CLOSING_COLUMNS][2]; // character, attribute
};

extern const CharacterImage closing_screen_image;
