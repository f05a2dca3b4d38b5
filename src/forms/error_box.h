// The error box: a red pop-up with a one-line message that stays until a key is pressed.
#pragma once

#include "console/keyboard.h"

KeyCode show_error(const char *message, const char *detail);
