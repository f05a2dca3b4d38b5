// The telephone directory screen, the editor of the telephone number row.
#include "settings/field_editors.h"

#include "console/colors.h"
#include "console/cp437_chars.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "forms/value_copy.h"
#include "settings/settings.h"

#include <strings.h>

namespace {

enum { FIELD_WIDTH = 20, FIRST_ENTRY_ROW = 5 };

const char help_line[] = "\x1b\x18\x19\x1a to move cursor - ENTER to edit field - F10 when done";

int entry_row(int entry) {
    return FIRST_ENTRY_ROW + 2 * entry;
}

// The first column of the name field (column 0) or the number field (column 1).
int field_x(int column) {
    // On 80 columns the fields cover 16 to 35 and 44 to 63; with their marks they span 14 to 37
    // and 42 to 65, so the two pairs never meet.
    return column == 0 ? screen_columns() / 2 - 24 : screen_columns() / 2 + 4;
}

void draw_entries() {
    screen_set_colors(WHITE, BLUE);
    screen_fill(0, FIRST_ENTRY_ROW, screen_columns(), 16);
    screen_set_colors(BLACK, LIGHTGRAY);
    for (int i = 0; i < PHONE_ENTRIES; ++i) {
        screen_fill(field_x(0), entry_row(i), FIELD_WIDTH, 1);
        screen_put_string(field_x(0), entry_row(i), phone_directory[i].name);
        screen_fill(field_x(1), entry_row(i), FIELD_WIDTH, 1);
        screen_put_string(field_x(1), entry_row(i), phone_directory[i].number);
    }
}

void put_marks(int entry, int column, int left, int right) {
    int x = field_x(column);
    screen_put_char(x - 2, entry_row(entry), left);
    screen_put_char(x + FIELD_WIDTH + 1, entry_row(entry), right);
}

} // namespace

// Edits go straight into phone_directory; value changes only on leaving, when Esc and F10 alike
// copy in the number of the marked entry, whichever column is selected.
void phone_directory_screen(const char *, char *value, int width) {
    int columns = screen_columns();
    screen_set_colors(WHITE, BLUE);
    screen_fill(0, 2, columns, screen_rows() - 4);
    screen_put_centered(3, "Telephone Directory");
    screen_put_string(field_x(0), 4, "Names");
    screen_put_string(field_x(1) + FIELD_WIDTH - 7, 4, "Numbers");
    screen_put_centered(screen_rows() - 4, help_line);

    // The first entry whose number equals value starts out marked; with no match it is entry 0,
    // whose number is then what leaving at once copies back.
    int entry = 0;
    for (int i = 0; i < PHONE_ENTRIES; ++i)
        if (strcasecmp(phone_directory[i].number, value) == 0) {
            entry = i;
            break;
        }
    int column = 0;

    key_flush();
    draw_entries();
    int previous_entry = entry;
    int previous_column = column;

    for (;;) {
        screen_set_colors(WHITE, BLUE);
        // The old marks are blanked before the new ones are drawn, so marks that stay in place, as
        // on the first pass, are not lost.
        put_marks(previous_entry, previous_column, ' ', ' ');
        previous_entry = entry;
        previous_column = column;
        put_marks(entry, column, CP437_POINTER_RIGHT, CP437_POINTER_LEFT);
        screen_set_cursor(field_x(column) - 2, entry_row(entry));

        int key = key_read();
        if (key == KEY_UP) {
            entry = entry == 0 ? PHONE_ENTRIES - 1 : entry - 1;
        } else if (key == KEY_DOWN) {
            entry = entry == PHONE_ENTRIES - 1 ? 0 : entry + 1;
        } else if (key == KEY_TAB) {
            // Tab goes from a name to its number, then to the next entry's name; from the last
            // number it wraps to the first name.
            if (column == 1)
                entry = entry == PHONE_ENTRIES - 1 ? 0 : entry + 1;
            column = 1 - column;
        } else if (key == KEY_LEFT || key == KEY_RIGHT) {
            column = 1 - column;
        } else if (key == KEY_ENTER) {
            // edit_line stores up to 20 characters plus the NUL, so name and number each need at
            // least 21 bytes.
            PhoneEntry &e = phone_directory[entry];
            if (column == 0)
                edit_line(" Name ", e.name, FIELD_WIDTH);
            else
                edit_line(" Telephone number ", e.number, FIELD_WIDTH);
            // On 25 rows the edit box and its shadow cover rows 10 to 15, within the 16 rows
            // repainted from row 5.
            draw_entries();
        } else if (key == KEY_ESC || key == KEY_F10) {
            // The number row's buffer is larger than a directory number; the copy is bounded
            // all the same.
            copy_into_value(value, width, phone_directory[entry].number);
            return;
        } else {
            beep();
        }
    }
}
