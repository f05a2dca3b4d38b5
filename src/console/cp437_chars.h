// The code page 437 characters the forms draw with: the double rule of a box and the pointers
// either side of a selection.
#pragma once

enum Cp437Char {
    CP437_POINTER_RIGHT = 16,     // the selection's left side
    CP437_POINTER_LEFT = 17,      // the selection's right side
    CP437_DOUBLE_HORIZONTAL = 205 // a box's top and bottom rule
};
