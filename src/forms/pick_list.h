// The pick list box and the four choice editors built on it.
#pragma once

#include "settings/settings.h"

// The chosen index, the initial selection on Esc, or -1 on the cancel key.
int pick_from_list(const char *title, const char *const *choices, const char *current,
                   int cancel_key);

void edit_timeout(const char *label, char *value, int width);
void edit_com_channel(const char *label, char *value, int width);
void edit_speed(const char *label, char *value, int width);
void edit_mission(const char *label, char *value, int width);
