// The configuration screen: every setting with its editor; Esc quits, F10 starts a session.
#pragma once

#include <cstdint>

extern int16_t session_start_requested;

int16_t config_screen();
void draw_settings(int16_t start, int16_t selected);
