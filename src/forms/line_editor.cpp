// The line editor box, the editor of the settings' text rows and of the directory's texts.
#include "forms/line_editor.h"
#include "settings/field_editors.h"

#include "console/colors.h"
#include "console/cp437_chars.h"
#include "console/keyboard.h"
#include "console/screen.h"

#include <cstring>

namespace {

enum { COPY_SIZE = 128, BOX_WIDTH = 50, BOX_HEIGHT = 5 };

char saved_text[COPY_SIZE];
char *open_text; // the text of the box that is open, or null

void draw_box(const char *title) {
    int columns = screen_columns();
    int rows = screen_rows();
    int x = columns / 2 - 25;
    int top = rows / 2 - 2;
    int bottom = rows / 2 + 2;
    screen_set_colors(BLACK, BLACK);
    screen_fill(columns / 2 - 24, rows / 2 - 1, BOX_WIDTH, BOX_HEIGHT);
    screen_set_colors(BLACK, LIGHTGRAY);
    screen_fill(x, top, BOX_WIDTH, BOX_HEIGHT);
    for (int column = x; column < x + BOX_WIDTH; ++column) {
        screen_put_char(column, top, CP437_DOUBLE_HORIZONTAL);
        screen_put_char(column, bottom, CP437_DOUBLE_HORIZONTAL);
    }
    screen_put_centered(top, title != nullptr ? title : "");
    screen_put_centered(bottom, " press ENTER when done ");
}

} // namespace

void edit_line(const char *title, char *text, int width) {
    int length = int(std::strlen(text));
    // A text that the undo copy cannot hold whole could not be given back on Esc: the box
    // refuses it with a beep and leaves it as it is rather than lose any of it.
    if (length > COPY_SIZE - 1) {
        beep();
        return;
    }
    if (width < 0)
        width = 0;

    int field_x = screen_columns() / 2 - width / 2;
    int field_y = screen_rows() / 2;
    int position = 0;
    std::memcpy(saved_text, text, size_t(length) + 1);
    open_text = text;

    draw_box(title);

    for (;;) {
        screen_set_colors(WHITE, BLUE);
        screen_fill(field_x, field_y, width, 1);
        screen_put_string(field_x, field_y, text);
        screen_set_cursor(field_x + position, field_y);

        int key = key_read();
        length = int(std::strlen(text));
        if (key == KEY_ESC) {
            line_editor_give_back();
            return;
        }
        if (key == KEY_ENTER) {
            open_text = nullptr;
            return;
        }
        if (key == KEY_LEFT && position > 0) {
            --position;
        } else if (key == KEY_RIGHT && position < width && position < length) {
            ++position;
        } else if (key >= 32 && key <= 126 && length < width && position < width) {
            std::memmove(text + position + 1, text + position, size_t(length - position) + 1);
            text[position++] = char(key);
        } else if (key == KEY_DEL && position < length) {
            std::memmove(text + position, text + position + 1, size_t(length - position));
        } else if (key == KEY_BACKSPACE && position > 0) {
            std::memmove(text + position - 1, text + position, size_t(length - position) + 1);
            --position;
        } else {
            beep();
        }
    }
}

void line_editor_give_back() {
    if (open_text == nullptr)
        return;
    std::memcpy(open_text, saved_text, std::strlen(saved_text) + 1);
    open_text = nullptr;
}
