// The session's progress lines: one a row in the form area, from row 5 down.
#pragma once

#include <cstdint>

enum { STATUS_TEXT_SIZE = 128, STATUS_FIRST_ROW = 5 };

extern char status_text[STATUS_TEXT_SIZE];
extern int16_t status_row;

// Formats a line into the status text and writes it, white on blue, at column 2 of the status
// row, which then moves down one. With place_cursor the hardware cursor then stands at column 2
// of the row below the line.
void status_line(int place_cursor, const char *format, ...) __attribute__((format(printf, 2, 3)));
