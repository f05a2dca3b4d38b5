// The telephone directory screen, the editor of the telephone number row.
#pragma once

void phone_directory_screen(const char *label, char *value, int width);
