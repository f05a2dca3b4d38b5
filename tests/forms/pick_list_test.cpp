/*
 * Opens pick lists with simulated keys and checks the returned index, the box on the display and
 * the beeps. The box is as wide as its longest text plus 4 and as high as its entries plus 2, then
 * centred, so expected positions follow from the list. Pending keys are dropped at opening, which
 * is why the keys meant for the list are scheduled with type_later(). The choice editors in
 * settings_table sit on top of this list and write the chosen entry into their row.
 */
#include "forms/pick_list.h"

#include "forms_fixture.h"

#include <string>

namespace forms_test {
namespace {

using PickList = FormsTest;

// The mixed case lets the tests tell a match that ignores case from an exact one; the null ends
// the list.
const char *const colours[] = {"red", "Green", "blue", nullptr};

TEST_F(PickList, DrawsTheBoxSizedByItsLongestTextWithTheMarkOnTheCurrentEntry) {
    // " Connection speed " is 18 characters, longer than any speed: the box is 22 x 9.
    type_later({KEY_ENTER});
    EXPECT_EQ(pick_from_list(" Connection speed ", speed_choices, "9600", -1), 2);
    int x = 40 - 11, y = 12 - 4;
    for (int column = x; column < x + 22; ++column) {
        uint8_t top =
            column >= 31 && column < 49 ? uint8_t(" Connection speed "[column - 31]) : 205;
        expect_cell(column, y, top, BLACK_ON_GREY);
        expect_cell(column, y + 8, 205, BLACK_ON_GREY);
    }
    // Entry i stands on row 9 + i, its text two cells in from the edge; the marks take the first
    // and last column of the box, not the cells beside the text.
    for (int i = 0; i < 7; ++i) {
        uint8_t left = i == 2 ? 16 : ' ', right = i == 2 ? 17 : ' ';
        expect_cell(x, y + 1 + i, left, BLACK_ON_GREY);
        expect_cell(x + 21, y + 1 + i, right, BLACK_ON_GREY);
        expect_cell(x + 1, y + 1 + i, ' ', BLACK_ON_GREY);
        expect_text(x + 2, y + 1 + i, speed_choices[i], BLACK_ON_GREY);
    }
    expect_area(x + 22, y + 1, 1, 9, ' ', SHADOW);
    expect_area(x + 1, y + 9, 22, 1, ' ', SHADOW);
    expect_cell(x - 1, y + 1, ' ', 0x07);
    expect_cursor(x, y + 3);
}

TEST_F(PickList, PlacesAndTitlesBoxesByTheirSize) {
    const char *const menu[] = {
        "Dial the number",
        "Wait for a call (auto answer)",
        "Answer a ringing line now, without waiting (manual)",
        "Back",
        nullptr,
    };
    // The longest menu line sets the width: 51 + 4 = 55, which puts the left edge at 40 - 27 = 13.
    ASSERT_EQ(std::strlen(menu[2]), 51u);
    // A row id runs that row's choice editor; 0 opens the menu above without a title.
    struct Case {
        SettingId id;
        int x, y, width, height;
        const char *top_edge;
    } cases[] = {
        {0, 13, 9, 55, 6, nullptr},
        {SETTING_MODEM_TIMEOUT, 37, 8, 7, 8, "\xcd\xcd\xcd\xcd\xcd\xcd\xcd"},
        {SETTING_MISSION, 34, 10, 13, 4, "\xcd\xcd Mission \xcd\xcd"},
        {SETTING_COM_SPEED, 29, 8, 22, 9, "\xcd\xcd Connection speed \xcd\xcd"},
        {SETTING_COM_CHANNEL, 28, 7, 25, 10,
         "\xcd\xcd\xcd\xcd\xcd\xcd COM channel \xcd\xcd\xcd\xcd\xcd\xcd"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        start(80, 25);
        type_later({KEY_ENTER});
        if (c.id == 0) {
            pick_from_list("", menu, "", -1);
        } else {
            // Going through row.editor also checks the title that the editor itself passes on; the
            // timeout editor shows none.
            const SettingField &row = settings_table[settings_find(c.id)];
            row.editor(row.label, row.value, row.width);
        }
        if (c.top_edge != nullptr) {
            EXPECT_EQ(pc_.row_text(c.y, c.x, c.width), c.top_edge);
        } else {
            expect_area(c.x, c.y, c.width, 1, 205, BLACK_ON_GREY);
        }
        expect_area(c.x, c.y + c.height - 1, c.width, 1, 205, BLACK_ON_GREY);
        expect_area(c.x + 1, c.y + 1, 1, c.height - 2, ' ', BLACK_ON_GREY);
        expect_area(c.x + c.width, c.y + 1, 1, c.height, ' ', SHADOW);
        expect_area(c.x + 1, c.y + c.height, c.width, 1, ' ', SHADOW);
        expect_cell(c.x - 1, c.y, ' ', 0x07);
        // The shadow is shifted one cell right and down, so the cells beyond the top right and
        // bottom left corners stay untouched.
        expect_cell(c.x + c.width, c.y, ' ', 0x07);
        expect_cell(c.x, c.y + c.height, ' ', 0x07);
    }
}

TEST_F(PickList, KeysMoveAndWrapAndCloseWithTheirResults) {
    struct Case {
        const char *current;
        std::vector<int> keys;
        int cancel_key, result, beeps;
    } cases[] = {
        {"green", {KEY_ENTER}, -1, 1, 0},         // case does not matter
        {"GREEN", {KEY_DOWN, KEY_ESC}, -1, 1, 0}, // Esc gives the initial selection
        {"purple", {KEY_ENTER}, -1, 0, 0},        // no match: the first entry
        {"", {KEY_UP, KEY_ENTER}, -1, 2, 0},      // up from the first to the last
        {"blue", {KEY_DOWN, KEY_ENTER}, -1, 0, 0},
        {"blue", {KEY_TAB, KEY_TAB, KEY_ENTER}, -1, 1, 0},
        {"red", {KEY_DOWN, KEY_DOWN, KEY_UP, KEY_ENTER}, -1, 1, 0},
        {"red", {KEY_ESC}, KEY_ESC, -1, 0}, // the cancel key comes before Esc
        {"blue", {KEY_DOWN, 'q'}, 'q', -1, 0},
        {"red",
         {KEY_LEFT, KEY_RIGHT, 'b', KEY_F10, KEY_DEL, ' ', 3, 256, KEY_DOWN, KEY_ENTER},
         -1,
         1,
         8},
    };
    // Tab moves down like Down: from blue, entry 2, the first wraps to 0 and the second reaches 1.
    // In the last case the eight refused keys beep without moving the mark, so one Down still ends
    // on 1.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.current << " " << c.keys.size() << " keys");
        int beeps = pc_.beeps();
        type_later(c.keys);
        EXPECT_EQ(pick_from_list("", colours, c.current, c.cancel_key), c.result);
        EXPECT_EQ(pc_.beeps() - beeps, c.beeps);
        EXPECT_EQ(pc_.keys_left(), 0u);
    }
}

TEST_F(PickList, MovingTheMarkTakesItOffTheOldRow) {
    // The box: width 9 ("Green" + 4), 5 rows, from (36, 10).
    type_later({KEY_DOWN, KEY_DOWN, KEY_ENTER});
    EXPECT_EQ(pick_from_list("", colours, "red", -1), 2);
    // Entry i is on row 11 + i; after two Downs just row 13 may have marks, and rows 11 and 12
    // have lost theirs.
    for (int row = 11; row <= 13; ++row) {
        expect_cell(36, row, row == 13 ? 16 : ' ', BLACK_ON_GREY);
        expect_cell(44, row, row == 13 ? 17 : ' ', BLACK_ON_GREY);
    }
    expect_cursor(36, 13);
}

TEST_F(PickList, TheListEndsAtTheFirstEmptyTextAndAnEmptyListOpensNoBox) {
    const char *const cut[] = {"only", "", "hidden", nullptr};
    type_later({KEY_DOWN, KEY_ENTER});
    // "hidden" lies behind the empty text and is not found, so the mark starts on the first entry;
    // Down then wraps onto it again.
    EXPECT_EQ(pick_from_list("", cut, "hidden", -1), 0);
    // One entry: a box of 8 x 3 cells from (36, 11).
    expect_text(38, 12, "only", BLACK_ON_GREY);
    expect_area(36, 13, 8, 1, 205, BLACK_ON_GREY);
    expect_area(37, 14, 8, 1, ' ', SHADOW);

    start(80, 25);
    const char *const none[] = {nullptr};
    const char *const blank[] = {"", "after", nullptr};
    // Both calls have to return without waiting: no key is scheduled for them.
    EXPECT_EQ(pick_from_list(" Title ", none, "", -1), -1);
    EXPECT_EQ(pick_from_list(" Title ", blank, "", -1), -1);
    expect_area(0, 0, 80, 25, ' ', 0x07);
}

TEST_F(PickList, DropsKeysTypedBeforeItOpened) {
    pc_.press_keys({KEY_DOWN, KEY_DOWN, KEY_ENTER});
    type_later({KEY_ENTER});
    // Read as input, the pending keys would have given 2.
    EXPECT_EQ(pick_from_list("", colours, "red", -1), 0);
}

TEST_F(PickList, ChoiceEditorsWriteTheChosenEntryAsTheListHasIt) {
    struct Case {
        SettingId id;
        const char *before;
        std::vector<int> keys;
        const char *after;
    } cases[] = {
        {SETTING_COM_SPEED, "9600", {KEY_UP, KEY_UP, KEY_UP, KEY_ENTER}, "115200"},
        {SETTING_COM_SPEED, "9600", {KEY_DOWN, KEY_ENTER}, "19200"},
        {SETTING_MISSION, "wing MODE", {KEY_ESC}, "Wing mode"},
        {SETTING_COM_CHANNEL, "COM9", {KEY_ESC}, "COM1  port 3F8  IRQ 4"},
        {SETTING_COM_CHANNEL, "com4  port 2e8  irq 7", {KEY_ENTER}, "COM4  port 2E8  IRQ 7"},
        {SETTING_MODEM_TIMEOUT, "60", {KEY_UP, KEY_ENTER}, "30"},
        {SETTING_MODEM_TIMEOUT, "60", {KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_ENTER}, "15"},
    };
    // From 9600, entry 2, three Ups wrap past the top to 115200, the last. Esc writes as well:
    // COM9 matches nothing, so the first entry replaces it, and wing MODE takes the list's
    // spelling.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.after);
        const SettingField &row = settings_table[settings_find(c.id)];
        std::strcpy(row.value, c.before);
        type_later(c.keys);
        row.editor(row.label, row.value, row.width);
        EXPECT_STREQ(row.value, c.after);
    }
}

} // namespace
} // namespace forms_test
