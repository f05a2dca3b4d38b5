/*
 * Finds a value buffer's size by matching its address, not its text, against the settings table,
 * and bounds each copy by it.
 */
#include "forms/value_copy.h"

#include "settings/settings.h"

int value_buffer_size(const char *value, int width) {
    for (int16_t row = 0; settings_table[row].label != nullptr; ++row)
        if (settings_table[row].value == value)
            return settings_value_size(row);
    return width < 0 ? 1 : width + 1;
}

void copy_into_value(char *value, int width, const char *text) {
    settings_copy_text(value, value_buffer_size(value, width), text);
}
