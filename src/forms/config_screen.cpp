/*
 * Draws the settings table as a form and runs the key loop that moves between its rows and opens
 * their editors. config_screen paints the banner and notices once, then repaints only the row left
 * and the row entered on each pass; after an editor returns it repaints the whole form. An editor
 * can end the loop through session_start_requested, which the next pass takes as F10. The result
 * is 0 for Esc and 1 for F10.
 */
#include "forms/config_screen.h"

#include "console/colors.h"
#include "console/cp437_chars.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "settings/field_editors.h"
#include "settings/settings.h"

#include <cstring>

int16_t session_start_requested;

namespace {

enum { VALUE_COLUMN = 36, FIRST_FORM_ROW = 3 };

// The top bar is left without text; the title stands on the second banner row.
const char banner_top[] = "";
const char banner_title[] = "Modem configuration program for Zarvonthelix";
const char notice_first[] = "VTXLINK - Copyright (C) The vtxlink Authors";
const char notice_second[] = "Free to use and share, with no warranty of any kind";
const char help_line[] =
    "\x18\x19 to move cursor - ENTER to edit field - ESC to quit - F10 to start session";

// A label that begins with ~ is not shown; it marks a row whose value is centred and drawn in red.
bool is_start_row(const SettingField &field) {
    return field.label[0] == '~';
}

int16_t row_count() {
    int16_t count = 0;
    while (settings_table[count].label != nullptr)
        ++count;
    return count;
}

void blank_form_area() {
    screen_set_colors(WHITE, BLUE);
    screen_fill(0, 2, screen_columns(), screen_rows() - 4);
}

// A label ends three columns before its value: ten letters start at 36 - 3 - 10 = 23 and end at
// 32, leaving column 34 for the left mark. Filling the full row first also wipes old marks, so
// redrawing a row that is no longer selected is enough to unmark it.
void draw_row(int16_t index, int16_t selected) {
    const SettingField &field = settings_table[index];
    int y = field.form_line + FIRST_FORM_ROW;
    int x = VALUE_COLUMN;
    screen_set_colors(WHITE, BLUE);
    screen_fill(0, y, screen_columns(), 1);
    if (is_start_row(field))
        x = screen_columns() / 2 - field.width / 2;
    else
        screen_put_string(x - 3 - int(std::strlen(field.label)), y, field.label);
    screen_set_colors(BLACK, LIGHTGRAY);
    screen_fill(x, y, field.width, 1);
    if (is_start_row(field))
        screen_set_colors(RED, LIGHTGRAY);
    screen_put_string(x, y, field.value);
    if (index == selected) {
        screen_set_colors(WHITE, BLUE);
        screen_set_cursor(x - 2, y);
        screen_put_char(x - 2, y, CP437_POINTER_RIGHT);
        screen_put_char(x + field.width + 1, y, CP437_POINTER_LEFT);
    }
}

} // namespace

void draw_settings(int16_t start, int16_t selected) {
    if (start == -1) {
        for (int16_t i = 0; settings_table[i].label != nullptr; ++i)
            draw_row(i, selected);
    } else if (start >= 0 && start < row_count()) {
        draw_row(start, selected);
    }
}

void request_session_start(const char *, char *, int) {
    session_start_requested = 1;
}

int16_t config_screen() {
    int columns = screen_columns();
    int rows = screen_rows();
    int16_t count = row_count();
    int16_t selected = 0;

    screen_set_colors(WHITE, BLUE);
    screen_clear();
    screen_set_colors(BLACK, LIGHTGRAY);
    screen_fill(0, 0, columns, 2);
    screen_put_centered(0, banner_top);
    screen_put_centered(1, banner_title);
    screen_fill(0, rows - 2, columns, 2);
    screen_put_centered(rows - 2, notice_first);
    screen_put_centered(rows - 1, notice_second);
    blank_form_area();
    draw_settings(-1, selected);

    // Cleared on entry, so a request left from an earlier visit cannot start a session before a
    // key is read.
    session_start_requested = 0;
    int16_t previous = selected;
    for (;;) {
        draw_settings(previous, selected);
        previous = selected;
        draw_settings(selected, selected);
        screen_set_colors(WHITE, BLUE);
        screen_put_centered(rows - 4, help_line);

        int key = session_start_requested == 1 ? int(KEY_F10) : int(key_read());
        if (key == KEY_ESC)
            return 0;
        if (key == KEY_F10)
            return 1;
        if (key == KEY_UP) {
            selected = selected == 0 ? int16_t(count - 1) : int16_t(selected - 1);
        } else if (key == KEY_DOWN || key == KEY_TAB) {
            selected = selected == count - 1 ? int16_t(0) : int16_t(selected + 1);
        } else if (key == KEY_ENTER) {
            SettingField &field = settings_table[selected];
            field.editor(field.label, field.value, field.width);
            // An editor may have drawn over the form. The fill also wipes the help line, which the
            // next pass writes again.
            blank_form_area();
            draw_settings(-1, selected);
        } else {
            beep();
        }
    }
}
