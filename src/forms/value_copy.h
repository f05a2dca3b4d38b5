// Bounded copies into the settings' value buffers, which the editors only see as pointers.
#pragma once

// The size in bytes of the value buffer at value: the settings row's buffer size when value is
// one of the table's buffers, else width + 1, the least every editor's caller guarantees.
int value_buffer_size(const char *value, int width);

// Copies text into value, cut to fit its buffer and always NUL-terminated.
void copy_into_value(char *value, int width, const char *text);
