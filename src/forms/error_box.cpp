#include "forms/error_box.h"

#include "console/colors.h"
#include "console/cp437_chars.h"
#include "console/screen.h"

namespace {

enum { SHOWN_TEXT_SIZE = 512, BOX_WIDTH = 74, BOX_HEIGHT = 5 };

char shown_text[SHOWN_TEXT_SIZE];

// Appends text to shown_text at length, never past max characters; gives the new length.
int append_cut(int length, const char *text, int max) {
    for (int i = 0; text[i] != '\0' && length < max; ++i)
        shown_text[length++] = text[i];
    shown_text[length] = '\0';
    return length;
}

} // namespace

KeyCode show_error(const char *message, const char *detail) {
    key_flush();

    int columns = screen_columns();
    int rows = screen_rows();
    // Below 75 columns the box narrows to leave room for its shadow, and the shown text is cut
    // to the box's width at any size, so nothing runs past the box or the screen's edge.
    int width = columns < BOX_WIDTH + 1 ? columns - 2 : BOX_WIDTH;
    int x = columns / 2 - width / 2;
    int top = rows / 2 - 2;
    int bottom = rows / 2 + 2;

    int length = append_cut(0, message != nullptr ? message : "", width);
    if (detail != nullptr && detail[0] != '\0') {
        length = append_cut(length, ":  ", width);
        append_cut(length, detail, width);
    }

    screen_set_colors(BLACK, BLACK);
    screen_fill(x + 1, top + 1, width, BOX_HEIGHT);
    screen_set_colors(WHITE, RED);
    screen_fill(x, top, width, BOX_HEIGHT);
    for (int column = x; column < x + width; ++column) {
        screen_put_char(column, top, CP437_DOUBLE_HORIZONTAL);
        screen_put_char(column, bottom, CP437_DOUBLE_HORIZONTAL);
    }
    screen_put_centered(top, " ERROR ");
    screen_put_centered(rows / 2, shown_text);
    screen_put_centered(bottom, " press enter to continue ");
    screen_set_cursor(x, bottom);

    return key_read();
}
