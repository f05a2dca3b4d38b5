/*
 * Draws printf-style progress lines down the screen; the shared row persists between calls, so
 * run_session resets it first.
 */
#include "session/status_lines.h"

#include "console/colors.h"
#include "console/screen.h"

#include <cstdarg>
#include <cstdio>

char status_text[STATUS_TEXT_SIZE];
int16_t status_row = STATUS_FIRST_ROW;

void status_line(int place_cursor, const char *format, ...) {
    va_list args;
    va_start(args, format);
    // Text beyond 127 characters is cut.
    vsnprintf(status_text, sizeof status_text, format, args);
    va_end(args);
    screen_set_colors(WHITE, BLUE);
    screen_put_string(2, status_row, status_text);
    ++status_row;
    if (place_cursor)
        screen_set_cursor(2, status_row);
}
