/*
 * Drives edit_line() with simulated keys on an 80 x 25 display and checks the caller's buffer, the
 * drawn field, the cursor and the beep count. The editor changes the buffer in place while keys
 * arrive; Enter leaves the result there and Esc puts the opening text back from an undo copy. It
 * does not drop type-ahead, so keys pending at the call count as input. A text too long for the
 * undo copy is refused before anything is drawn.
 */
#include "settings/field_editors.h"

#include "forms_fixture.h"

#include <string>

namespace forms_test {
namespace {

using LineEditor = FormsTest;

TEST_F(LineEditor, DrawsTheBoxAndTheFieldInTheMiddleWithTheCursorOnTheFirstCell) {
    char text[43] = "ATDT";
    type_later({KEY_ENTER});
    edit_line(" Modem dial command ", text, 40);

    // Box 50 x 5 from (15, 10), shadow from (16, 11); the field 40 cells from (20, 12).
    std::string top = std::string(15, '\xcd') + " Modem dial command " + std::string(15, '\xcd');
    // The 23 characters of the footer cannot be centred evenly in 50 cells: the odd edge character
    // goes to the left, 14 against 13.
    std::string bottom =
        std::string(14, '\xcd') + " press ENTER when done " + std::string(13, '\xcd');
    EXPECT_EQ(pc_.row_text(10, 15, 50), top);
    EXPECT_EQ(pc_.row_text(14, 15, 50), bottom);
    for (int x = 15; x < 65; ++x) {
        EXPECT_EQ(pc_.cell(x, 10).attr, BLACK_ON_GREY);
        EXPECT_EQ(pc_.cell(x, 14).attr, BLACK_ON_GREY);
    }
    expect_area(15, 11, 50, 1, ' ', BLACK_ON_GREY);
    expect_area(15, 12, 5, 1, ' ', BLACK_ON_GREY);
    expect_text(20, 12, "ATDT", WHITE_ON_BLUE);
    expect_area(24, 12, 36, 1, ' ', WHITE_ON_BLUE);
    expect_area(60, 12, 5, 1, ' ', BLACK_ON_GREY);
    expect_area(65, 11, 1, 5, ' ', SHADOW);
    expect_area(16, 15, 50, 1, ' ', SHADOW);
    expect_cell(14, 12, ' ', 0x07);
    expect_cursor(20, 12);
    EXPECT_STREQ(text, "ATDT");
}

TEST_F(LineEditor, KeysEditTheTextAndRefusedOnesBeep) {
    // cursor is the offset within the field, and beeps counts refused keys. In the width 4 case
    // the fifth Right beeps, Del takes the 4 under the cursor, and x beeps because nine characters
    // are still more than four.
    struct Case {
        const char *before;
        int width;
        std::vector<int> keys;
        const char *after;
        int cursor, beeps;
    } cases[] = {
        {"", 40, {KEY_LEFT, KEY_RIGHT, KEY_DEL, KEY_BACKSPACE}, "", 0, 4},
        {"", 40, {'x'}, "x", 1, 0},
        {"AC", 40, {KEY_RIGHT, 'B'}, "ABC", 2, 0},
        {"AC", 40, {KEY_RIGHT, 'B', KEY_BACKSPACE}, "AC", 1, 0},
        {"AC", 40, {KEY_RIGHT, 'B', KEY_BACKSPACE, KEY_DEL}, "A", 1, 0},
        {"AC", 40, {KEY_RIGHT, KEY_RIGHT, KEY_RIGHT}, "AC", 2, 1},
        {"AC", 40, {KEY_DEL, KEY_DEL, KEY_DEL}, "", 0, 1},
        {"abcde",
         5,
         {'z', KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT},
         "abcde",
         5,
         2},
        {"abcd", 5, {KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, 'e', 'f'}, "abcde", 5, 1},
        {"abc", 40, {KEY_F10, 127, 128, 255, KEY_TAB, KEY_UP, KEY_DOWN, 3, 256}, "abc", 0, 9},
        {"abc", 40, {' ', '~', KEY_LEFT, KEY_LEFT}, " ~abc", 0, 0},
        // Longer than the field, as a file can make it: the cursor stops at the field's end.
        {"0123456789",
         4,
         {KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_DEL, 'x'},
         "012356789",
         4,
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << '"' << c.before << "\" then " << c.keys.size() << " keys");
        char text[64];
        std::strcpy(text, c.before);
        // The beep counter runs on through the cases, so only its growth is compared.
        int beeps = pc_.beeps();
        std::vector<int> keys = c.keys;
        keys.push_back(KEY_ENTER);
        type_later(keys);
        edit_line(" T ", text, c.width);
        EXPECT_STREQ(text, c.after);
        // A field of width 5 starts at column 40 - 2 = 38, so cursor 5 stands at 43, one past its
        // last cell.
        EXPECT_EQ(pc_.cursor().x, 40 - c.width / 2 + c.cursor);
        EXPECT_EQ(pc_.beeps() - beeps, c.beeps);
        EXPECT_EQ(pc_.keys_left(), 0u);
    }
}

TEST_F(LineEditor, TheFieldShowsTheTextAfterEveryKey) {
    char text[43] = "AC";
    type_later({KEY_RIGHT, 'B', KEY_ENTER});
    edit_line("", text, 40);
    expect_text(20, 12, "ABC", WHITE_ON_BLUE);
    expect_cell(23, 12, ' ', WHITE_ON_BLUE);
    expect_cursor(22, 12);

    // Deleting leaves no trace of the old last character.
    type_later({KEY_DEL, KEY_ENTER});
    // The editor opens with its cursor on the first cell again, so Del takes the A and the C moves
    // from column 22 to 21.
    edit_line("", text, 40);
    expect_text(20, 12, "BC", WHITE_ON_BLUE);
    expect_cell(22, 12, ' ', WHITE_ON_BLUE);
}

TEST_F(LineEditor, EscGivesBackTheTextByteForByte) {
    char text[43];
    std::memset(text, '#', sizeof text);
    std::strcpy(text, "ATS0=0 Q0 V1");
    char before[43];
    std::memcpy(before, text, sizeof text);
    // These keys leave "xS0=0 Q0 V1", one character shorter than the original, so Esc has to
    // restore the length as well as the letters.
    type_later({KEY_DEL, 'x', 'y', KEY_RIGHT, KEY_BACKSPACE, KEY_BACKSPACE, KEY_ESC});
    edit_line(" Modem initialization command ", text, 40);
    EXPECT_EQ(std::memcmp(text, before, std::strlen(before) + 1), 0);

    // Enter with no change keeps it too.
    type_later({KEY_ENTER});
    edit_line(" Modem initialization command ", text, 40);
    EXPECT_STREQ(text, "ATS0=0 Q0 V1");
}

TEST_F(LineEditor, ActsOnKeysTypedBeforeItOpened) {
    char text[43] = "";
    pc_.press_keys({'o', 'k', KEY_ENTER});
    edit_line(" T ", text, 40);
    EXPECT_STREQ(text, "ok");
}

TEST_F(LineEditor, RefusesATextItsUndoCopyCannotHold) {
    std::string longest(127, 'a');
    std::string too_long(128, 'b');
    char text[200];

    std::strcpy(text, longest.c_str());
    type_later({KEY_DEL, KEY_ESC});
    edit_line(" T ", text, 40);
    EXPECT_EQ(std::string(text), longest);

    // Clears the box of the first edit, which would spoil the check for an untouched display
    // below.
    start(80, 25);
    std::strcpy(text, too_long.c_str());
    int beeps = pc_.beeps();
    // No key is scheduled, so the call has to return without waiting for one.
    edit_line(" T ", text, 40);
    EXPECT_EQ(std::string(text), too_long);
    EXPECT_EQ(pc_.beeps() - beeps, 1);
    expect_area(0, 0, 80, 25, ' ', 0x07); // no box was drawn
}

} // namespace
} // namespace forms_test
