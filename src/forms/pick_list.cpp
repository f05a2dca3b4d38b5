/*
 * Opens a centred box over the screen, sized to its title and choices, and runs a key loop until
 * the user picks or leaves. The result is an index into choices, which the caller turns into a
 * value; nothing is stored here. The box stays on the screen after the return, so the caller must
 * repaint what it covered.
 */
#include "forms/pick_list.h"

#include "console/colors.h"
#include "console/cp437_chars.h"
#include "console/keyboard.h"
#include "console/screen.h"

#include <cstring>
#include <strings.h>

namespace {

int text_length(const char *text) {
    return int(std::strlen(text));
}

// The marks stand on the box's two side edges, on the row of the entry.
void put_marker(int x, int y, int width, int left, int right) {
    screen_put_char(x, y, left);
    screen_put_char(x + width - 1, y, right);
}

} // namespace

int pick_from_list(const char *title, const char *const *choices, const char *current,
                   int cancel_key) {
    key_flush();

    if (title == nullptr)
        title = "";
    // A null pointer or an empty string ends the list, so choices needs one of them after its last
    // entry.
    int count = 0;
    while (choices[count] != nullptr && choices[count][0] != '\0')
        ++count;
    // With no entry there is nothing to mark or choose: the box does not open and the result
    // is -1, as for the cancel key, so a choice editor leaves its value alone.
    if (count == 0)
        return -1;

    int initial = 0;
    for (int i = 0; i < count; ++i)
        if (current != nullptr && strcasecmp(choices[i], current) == 0) {
            initial = i;
            break;
        }

    int width = text_length(title);
    for (int i = 0; i < count; ++i)
        if (text_length(choices[i]) > width)
            width = text_length(choices[i]);
    // Two columns are added on each side, for the edge mark and a gap: a longest text of 10 gives
    // width 14, and on 80 columns x is 33 and the choices start at 35.
    width += 4;
    int height = count + 2;
    int x = screen_columns() / 2 - width / 2;
    int y = screen_rows() / 2 - height / 2;

    int selection = initial;
    screen_set_colors(BLACK, BLACK);
    screen_fill(x + 1, y + 1, width, height);
    screen_set_colors(BLACK, LIGHTGRAY);
    screen_fill(x, y, width, height);
    for (int column = x; column < x + width; ++column) {
        screen_put_char(column, y, CP437_DOUBLE_HORIZONTAL);
        screen_put_char(column, y + height - 1, CP437_DOUBLE_HORIZONTAL);
    }
    for (int i = 0; i < count; ++i) {
        screen_put_string(x + 2, y + 1 + i, choices[i]);
        if (i == selection) {
            screen_set_cursor(x, y + 1 + i);
            put_marker(x, y + 1 + i, width, CP437_POINTER_RIGHT, CP437_POINTER_LEFT);
        }
    }
    screen_put_centered(y, title);

    int previous = initial;
    for (;;) {
        put_marker(x, y + 1 + previous, width, ' ', ' ');
        previous = selection;
        screen_set_cursor(x, y + 1 + selection);
        put_marker(x, y + 1 + selection, width, CP437_POINTER_RIGHT, CP437_POINTER_LEFT);

        int key = key_read();
        // Tested before Esc, so a caller that passes KEY_ESC as cancel_key gets -1 from Esc
        // instead of the initial index.
        if (key == cancel_key)
            return -1;
        if (key == KEY_ESC)
            return initial;
        if (key == KEY_ENTER)
            return selection;
        if (key == KEY_UP)
            selection = selection == 0 ? count - 1 : selection - 1;
        else if (key == KEY_DOWN || key == KEY_TAB)
            selection = selection == count - 1 ? 0 : selection + 1;
        else
            beep();
    }
}
