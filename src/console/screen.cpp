// The text screen: one state record, two output forms (video memory or the video BIOS).
//
// Cells outside the screen are dropped, in both forms: on a display narrower or shorter than the
// forms, a row that runs past the edge is cut there instead of wrapping onto the next row.
#include "console/screen.h"

#include "pc/pc.h"

#include <cstdint>

namespace {

// Segment of the BIOS data area. The offsets below are read a byte at a time, so a column count
// above 255 would lose its high byte.
constexpr uint16_t kBiosData = 0x0040;
constexpr uint16_t kEquipment = 0x0010;
constexpr uint16_t kVideoMode = 0x0049;
constexpr uint16_t kColumns = 0x004A;
constexpr uint16_t kRowsLess1 = 0x0084;

// Both bits must be set for a monochrome display, so screen_init compares the masked value with
// the mask instead of testing for non-zero.
constexpr uint8_t kMonochromeBits = 0x30;
constexpr uint16_t kMonoMemory = 0xB000;
constexpr uint16_t kColourMemory = 0xB800;
constexpr int kMonoMode = 7;
constexpr int kBlankAttribute = 0x07;
constexpr uint8_t kBlank = 0x20;

constexpr int kMinColumns = 60;
constexpr int kMinRows = 10;

// direct chooses the output form for each drawing call. The saved_ fields hold what screen_init
// found, so that screen_restore can tell whether the display has changed.
struct ScreenState {
    int16_t direct;
    FarPtr memory;
    int16_t columns, rows;
    int16_t stride;
    int16_t attribute;
    int16_t saved_mode, saved_columns, saved_rows;
};

ScreenState screen;

// A cell is two bytes, character then attribute. With a stride of 80 and an offset of 0, cell (10,
// 2) is at 20 + 320 = 340. Callers check on_screen first, since nothing here stops x from running
// into the next row.
uint16_t cell_offset(int x, int y) {
    return uint16_t(screen.memory.offset + 2 * x + 2 * screen.stride * y);
}

bool on_screen(int x, int y) {
    return x >= 0 && x < screen.columns && y >= 0 && y < screen.rows;
}

void put_cell(int x, int y, uint8_t character, uint8_t attribute) {
    if (!on_screen(x, y))
        return;
    uint16_t at = cell_offset(x, y);
    pokeb(screen.memory.segment, at, character);
    pokeb(screen.memory.segment, uint16_t(at + 1), attribute);
}

// Moves the attribute along with the character. If either end is off the screen, the target keeps
// what it had.
void copy_cell(int from_x, int from_y, int to_x, int to_y) {
    if (!on_screen(from_x, from_y) || !on_screen(to_x, to_y))
        return;
    uint16_t from = cell_offset(from_x, from_y);
    uint16_t to = cell_offset(to_x, to_y);
    pokeb(screen.memory.segment, to, peekb(screen.memory.segment, from));
    pokeb(screen.memory.segment, uint16_t(to + 1),
          peekb(screen.memory.segment, uint16_t(from + 1)));
}

void blank_cells(int x, int y, int width, int height) {
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            put_cell(x + c, y + r, kBlank, uint8_t(screen.attribute));
}

int clamp(int value, int low, int high) {
    return value < low ? low : value > high ? high : value;
}

// INT 10h function 06h (up) or 07h (down) on the window (left, top) to (right, bottom), cut to
// the screen.
void bios_window(uint8_t function, uint8_t lines, int attribute, int left, int top, int right,
                 int bottom) {
    // This must come before the clamping: on 80 columns a window from 85 to 90 would otherwise
    // collapse onto column 79 and blank it. It also drops empty windows, as a width of 0 gives
    // right = left - 1.
    if (left > right || top > bottom || right < 0 || bottom < 0 || left >= screen.columns ||
        top >= screen.rows)
        return;
    left = clamp(left, 0, screen.columns - 1);
    right = clamp(right, 0, screen.columns - 1);
    top = clamp(top, 0, screen.rows - 1);
    bottom = clamp(bottom, 0, screen.rows - 1);
    Registers regs{};
    regs.ah = function;
    // A count of 0 makes the BIOS blank the whole window, which is how the clearing functions use
    // this call.
    regs.al = lines;
    regs.bh = uint8_t(attribute);
    regs.cl = uint8_t(left);
    regs.ch = uint8_t(top);
    regs.dl = uint8_t(right);
    regs.dh = uint8_t(bottom);
    int86(0x10, regs);
}

// Does not clamp, because screen_clear relies on passing a position outside the screen.
void screen_place_cursor(int x, int y) {
    Registers regs{};
    regs.ah = 0x02;
    regs.bh = 0;
    regs.dh = uint8_t(y);
    regs.dl = uint8_t(x);
    int86(0x10, regs);
}

void screen_set_mode(int mode) {
    Registers regs{};
    regs.ah = 0x00;
    regs.al = uint8_t(mode);
    int86(0x10, regs);
}

void screen_load_font(int kind) {
    static const uint8_t font_functions[] = {0x12, 0x11, 0x16};
    if (kind < 0 || kind > 2)
        return;
    Registers regs{};
    regs.ah = 0x11;
    regs.al = font_functions[kind];
    regs.bl = 0;
    regs.bh = 0;
    int86(0x10, regs);
}

} // namespace

int screen_init(int direct, int mode, int font) {
    screen.direct = int16_t(direct);
    // Read before any mode or font change, which would overwrite these values.
    screen.saved_mode = peekb(kBiosData, kVideoMode);
    screen.saved_columns = peekb(kBiosData, kColumns);
    screen.saved_rows = int16_t(peekb(kBiosData, kRowsLess1) + 1);

    // A monochrome display ignores the mode and font arguments and gets mode 7 at 80 x 25.
    if ((peekb(kBiosData, kEquipment) & kMonochromeBits) == kMonochromeBits) {
        screen_set_mode(kMonoMode);
        screen.memory = FarPtr{kMonoMemory, 0};
        screen.columns = 80;
        screen.rows = 25;
    } else {
        if (mode != SCREEN_KEEP_MODE)
            screen_set_mode(mode);
        if (font != SCREEN_KEEP_FONT)
            screen_load_font(font);
        screen.memory = FarPtr{kColourMemory, 0};
        // Read back only now, since both the mode and the font can change the size.
        screen.columns = peekb(kBiosData, kColumns);
        screen.rows = int16_t(peekb(kBiosData, kRowsLess1) + 1);
    }
    screen.attribute = kBlankAttribute;
    screen.stride = screen.columns;

    // Too small for the forms: the earlier mode is put back and 0 tells the caller that there is
    // no screen to use.
    if (screen.columns < kMinColumns || screen.rows < kMinRows) {
        screen_set_mode(screen.saved_mode);
        return 0;
    }
    screen_clear(); // the attribute is 7 here, as a fresh screen wants
    return 1;
}

int screen_restore() {
    bios_window(0x06, 0, kBlankAttribute, 0, screen.rows - 1, screen.columns - 1, screen.rows - 1);
    screen_place_cursor(0, screen.rows - 1);
    // Setting a mode clears the display, so it is done only when the size or mode differs from
    // what screen_init found; otherwise the text above the bottom row stays.
    if (screen.columns != screen.saved_columns || screen.rows != screen.saved_rows ||
        peekb(kBiosData, kVideoMode) != screen.saved_mode)
        screen_set_mode(screen.saved_mode);
    return 1;
}

int screen_columns() {
    return screen.columns;
}

int screen_rows() {
    return screen.rows;
}

void screen_set_colors(int foreground, int background) {
    // Background in the high four bits, foreground in the low: YELLOW (14) on BLUE (1) gives 0x1E.
    screen.attribute = int16_t(((background << 4) & 0xF0) | (foreground & 0x0F));
}

void screen_clear() {
    if (screen.direct)
        blank_cells(0, 0, screen.columns, screen.rows);
    else
        bios_window(0x06, 0, screen.attribute, 0, 0, screen.columns - 1, screen.rows - 1);
    // One past the last column and row, for example (80, 25), which takes the cursor out of sight.
    screen_place_cursor(screen.columns, screen.rows);
}

void screen_fill(int x, int y, int width, int height) {
    if (screen.direct)
        blank_cells(x, y, width, height);
    else
        bios_window(0x06, 0, screen.attribute, x, y, x + width - 1, y + height - 1);
}

void screen_put_char(int x, int y, int character) {
    if (screen.direct) {
        put_cell(x, y, uint8_t(character), uint8_t(screen.attribute));
        return;
    }
    // The BIOS form needs its own check; in direct form put_cell makes it.
    if (!on_screen(x, y))
        return;
    // Function 09h writes at the cursor, so this form leaves the cursor on the cell, while the
    // direct form does not move it.
    screen_place_cursor(x, y);
    Registers regs{};
    regs.ah = 0x09;
    regs.al = uint8_t(character);
    regs.bh = 0;
    regs.bl = uint8_t(screen.attribute);
    regs.ch = 0;
    regs.cl = 1;
    int86(0x10, regs);
}

void screen_put_string(int x, int y, const char *text) {
    for (int i = 0; text[i] != '\0'; ++i)
        screen_put_char(x + i, y, uint8_t(text[i]));
}

// On 80 columns a text of 15 starts at 40 - 7 = 33. One of 90 starts at -5 and loses characters at
// both ends.
void screen_put_centered(int y, const char *text) {
    int length = 0;
    while (text[length] != '\0')
        ++length;
    screen_put_string(screen.columns / 2 - length / 2, y, text);
}

// Clamped, so unlike screen_place_cursor it cannot put the cursor off the screen.
void screen_set_cursor(int x, int y) {
    screen_place_cursor(clamp(x, 0, screen.columns - 1), clamp(y, 0, screen.rows - 1));
}

void screen_clear_to_eol(int x, int y) {
    if (screen.direct)
        blank_cells(x, y, screen.columns - x, 1);
    else
        bios_window(0x06, 0, screen.attribute, x, y, screen.columns - 1, y);
}

void screen_clear_span(int x, int y, int count) {
    if (screen.direct)
        blank_cells(x, y, count, 1);
    else
        bios_window(0x06, 0, screen.attribute, x, y, x + count - 1, y);
}

// In direct form the row a scroll vacates keeps its old cells; the BIOS blanks it.
void screen_scroll_up(int x, int y, int width, int height) {
    if (!screen.direct) {
        bios_window(0x06, 1, screen.attribute, x, y, x + width - 1, y + height - 1);
        return;
    }
    // Goes from the top down, so each row is copied before it is overwritten. A height of 1 copies
    // nothing here, whereas the BIOS form blanks that row.
    for (int r = 0; r <= height - 2; ++r)
        for (int c = 0; c < width; ++c)
            copy_cell(x + c, y + r + 1, x + c, y + r);
}

void screen_scroll_down(int x, int y, int width, int height) {
    if (!screen.direct) {
        bios_window(0x07, 1, screen.attribute, x, y, x + width - 1, y + height - 1);
        return;
    }
    // Goes from the bottom up; the other way, the top row would be repeated through the whole
    // window.
    for (int r = height - 2; r >= 0; --r)
        for (int c = 0; c < width; ++c)
            copy_cell(x + c, y + r, x + c, y + r + 1);
}

void beep() {
    Registers regs{};
    // Teletype output of character 7 sounds the bell without printing or moving the cursor.
    regs.ah = 0x0E;
    regs.al = 0x07;
    regs.bl = 0x07;
    int86(0x10, regs);
}
