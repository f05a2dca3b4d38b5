/*
 * Drives the configuration screen with scripted keys on the test PC, then checks its result, the
 * settings and the cells, marks and cursor it left behind. Most tests go through run, which queues
 * the keys and calls config_screen until one of them ends it. Expected rows are taken from
 * settings_table, where a setting's form_line plus 3 is its screen row. One test calls
 * draw_settings by itself, to see what a single row and a full redraw touch.
 */
#include "forms/config_screen.h"

#include "forms_fixture.h"

#include <string>

namespace forms_test {
namespace {

class ConfigScreen : public FormsTest {
  protected:
    // The list must end with a key that leaves the screen, such as Esc, F10 or Enter on the start
    // row. A key left over fails the test, so keys meant for an editor cannot go unread unnoticed.
    int16_t run(const std::vector<int> &keys) {
        type_later(keys);
        int16_t result = config_screen();
        EXPECT_EQ(pc_.keys_left(), 0u);
        return result;
    }
    // The row of the screen where a setting stands.
    static int row_of(SettingId id) { return settings_table[settings_find(id)].form_line + 3; }
};

// Codes 18h and 19h are the up and down arrows of code page 437. The 76 characters fill columns 2
// to 77.
const std::string help_line = std::string("\x18\x19") +
                              " to move cursor - ENTER to edit field - ESC to quit - F10 to "
                              "start session";

TEST_F(ConfigScreen, LaysOutTheBannerTheRowsTheHelpAndTheNotices) {
    EXPECT_EQ(run({KEY_ESC}), 0);

    expect_area(0, 0, 80, 1, ' ', BLACK_ON_GREY);
    expect_text(18, 1, "Modem configuration program for Zarvonthelix", BLACK_ON_GREY);
    expect_area(0, 1, 18, 1, ' ', BLACK_ON_GREY);
    ASSERT_EQ(help_line.size(), 76u);
    expect_text(2, 21, help_line.c_str(), WHITE_ON_BLUE);
    for (int y : {23, 24}) {
        // The wording of the notices is left open and only their place is checked. The margins may
        // differ by one for an odd length: 59 characters from column 11 end at 69, leaving 11
        // cells on the left and 10 on the right.
        std::string row = pc_.row_text(y);
        size_t first = row.find_first_not_of(' '), last = row.find_last_not_of(' ');
        ASSERT_NE(first, std::string::npos) << "notice row " << y << " is empty";
        EXPECT_LE(last - first + 1, 60u) << "a notice fits the narrowest screen";
        EXPECT_LE(int(first) - int(79 - last), 1) << "centred";
        EXPECT_GE(int(first) - int(79 - last), -1) << "centred";
        for (int x = 0; x < 80; ++x)
            ASSERT_EQ(pc_.cell(x, y).attr, BLACK_ON_GREY) << "(" << x << ", " << y << ")";
    }
    EXPECT_NE(pc_.row_text(23), pc_.row_text(24));

    for (int16_t i = 0; settings_table[i].label != nullptr; ++i) {
        const SettingField &f = settings_table[i];
        SCOPED_TRACE(f.label);
        int y = f.form_line + 3;
        // A label beginning with '~' marks the start row, which has no label or value area, just
        // its 40-character text centred at columns 20 to 59.
        if (f.label[0] == '~') {
            expect_area(0, y, 20, 1, ' ', WHITE_ON_BLUE);
            expect_text(20, y, f.value, RED_ON_GREY);
            expect_area(60, y, 20, 1, ' ', WHITE_ON_BLUE);
            continue;
        }
        int len = int(std::strlen(f.label));
        // Labels are set flush right, ending at column 32 whatever their length: one of 10
        // characters starts at column 23.
        expect_area(0, y, 33 - len, 1, ' ', WHITE_ON_BLUE);
        expect_text(33 - len, y, f.label, WHITE_ON_BLUE);
        // Row 0 is selected and carries marks at column 34 and one cell past its area, so there
        // only the blank cell before each mark is checked. The other rows are blank up to the
        // value and from its end to column 79.
        expect_area(33, y, i == 0 ? 1 : 3, 1, ' ', WHITE_ON_BLUE);
        std::string area = f.value + std::string(f.width - std::strlen(f.value), ' ');
        expect_text(36, y, area.c_str(), BLACK_ON_GREY);
        expect_area(36 + f.width, y, i == 0 ? 1 : 44 - f.width, 1, ' ', WHITE_ON_BLUE);
    }
    // The empty form lines and the rows below the start row are plain form area.
    for (int y : {8, 10, 12, 14, 16, 18, 20, 22})
        expect_area(0, y, 80, 1, ' ', WHITE_ON_BLUE);
    expect_text(2, 7, " Modem connect response string ", WHITE_ON_BLUE);

    // The first row is selected: marks two cells out from its area, the cursor on the left one.
    expect_cell(34, 3, 16, WHITE_ON_BLUE);
    // The right mark stands at 36 + width + 1, which is 77 for this area of 40.
    expect_cell(77, 3, 17, WHITE_ON_BLUE);
    expect_cursor(34, 3);
    EXPECT_EQ(pc_.beeps(), 0);
}

TEST_F(ConfigScreen, UpAndDownWrapAndMoveTheMarks) {
    // The right mark shows the width of the row reached: 42 means 5 cells, 57 means 20. Up from
    // the first row wraps to the start row, whose marks stand two cells out from its text, at 18
    // and 61. Tab moves like Down.
    struct Case {
        std::vector<int> keys;
        int mark_left, mark_right, y;
    } cases[] = {
        {{KEY_UP}, 18, 61, 19},
        {{KEY_UP, KEY_DOWN}, 34, 77, 3},
        {{KEY_UP, KEY_TAB}, 34, 77, 3},
        {{KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN}, 34, 40, 9},
        {{KEY_TAB, KEY_TAB, KEY_TAB, KEY_TAB, KEY_TAB, KEY_TAB, KEY_TAB}, 34, 42, 13},
        {{KEY_UP, KEY_UP}, 34, 57, 17},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.keys.size() << " keys to row " << c.y);
        start(80, 25);
        std::vector<int> keys = c.keys;
        keys.push_back(KEY_ESC);
        EXPECT_EQ(run(keys), 0);
        expect_cell(c.mark_left, c.y, 16, WHITE_ON_BLUE);
        expect_cell(c.mark_right, c.y, 17, WHITE_ON_BLUE);
        expect_cursor(c.mark_left, c.y);
        // No other row keeps a mark.
        for (int y = 3; y <= 19; ++y)
            for (int x : {18, 34}) {
                if (y != c.y || x != c.mark_left) {
                    EXPECT_NE(pc_.cell(x, y).ch, 16) << "(" << x << ", " << y << ")";
                }
            }
    }
}

TEST_F(ConfigScreen, EscQuitsAndF10StartsFromAnyRowWithoutAnEditor) {
    struct Case {
        std::vector<int> keys;
        int16_t result;
    } cases[] = {
        {{KEY_ESC}, 0},
        {{KEY_F10}, 1},
        {{KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_ESC}, 0},
        {{KEY_UP, KEY_F10}, 1},
        {{KEY_UP, KEY_UP, KEY_ESC}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys.size());
        EXPECT_EQ(run(c.keys), c.result);
        // F10 returns 1 without raising this flag; Enter on the start row raises it.
        EXPECT_EQ(session_start_requested, 0);
    }
    EXPECT_EQ(pc_.beeps(), 0);
}

TEST_F(ConfigScreen, KeysWithoutAMeaningBeepAndChangeNothing) {
    // Nine keys without a meaning come first, the last of them F1, Ctrl-C and 127. The Down after
    // them reaches the second row, which proves that none of them moved the selection.
    EXPECT_EQ(run({KEY_LEFT, KEY_RIGHT, 'a', ' ', KEY_DEL, KEY_BACKSPACE, 256 + 0x3B, 3, 127,
                   KEY_DOWN, KEY_ESC}),
              0);
    EXPECT_EQ(pc_.beeps(), 9);
    expect_cell(34, 4, 16, WHITE_ON_BLUE);
    EXPECT_STREQ(value_of(SETTING_MODEM_INIT), "ATS0=0 Q0 V1");
}

TEST_F(ConfigScreen, EnterOnTheStartRowStartsASessionWithoutReadingAKey) {
    // With no key left to read, a read would fail the test.
    EXPECT_EQ(run({KEY_UP, KEY_ENTER}), 1);
    EXPECT_EQ(session_start_requested, 1);
    expect_cell(18, 19, 16, WHITE_ON_BLUE);
    expect_text(20, 19, "** START A ZARVONTHELIX MODEM SESSION **", RED_ON_GREY);

    // The next visit starts afresh: flag down, first row selected.
    EXPECT_EQ(run({KEY_ESC}), 0);
    EXPECT_EQ(session_start_requested, 0);
    expect_cell(34, 3, 16, WHITE_ON_BLUE);
    expect_cell(18, 19, ' ', WHITE_ON_BLUE);
}

TEST_F(ConfigScreen, AfterAnEditorTheFormIsDrawnAgainWithTheSameRowSelected) {
    // The speed row, its pick list, one down to 19200; then the form again.
    EXPECT_EQ(run({KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_ENTER,
                   KEY_DOWN, KEY_ENTER, KEY_ESC}),
              0);
    EXPECT_STREQ(value_of(SETTING_COM_SPEED), "19200");
    int y = row_of(SETTING_COM_SPEED);
    expect_text(36, y, "19200", BLACK_ON_GREY);
    expect_cell(34, y, 16, WHITE_ON_BLUE);
    expect_cell(42, y, 17, WHITE_ON_BLUE);
    expect_cursor(34, y);
    // Where the pick list box and its shadow stood (from (29, 8), 22 x 9) is form again.
    expect_area(0, 8, 80, 1, ' ', WHITE_ON_BLUE);
    expect_area(42 + 1, y, 80 - 43, 1, ' ', WHITE_ON_BLUE);
    expect_area(0, 16, 80, 1, ' ', WHITE_ON_BLUE);
    // This row lay under the pick list, so its value must have been drawn again.
    expect_text(36, row_of(SETTING_MODEM_TIMEOUT), "60 ", BLACK_ON_GREY);
}

TEST_F(ConfigScreen, EachRowOpensItsOwnEditor) {
    // Row, keys inside its editor, the value afterwards.
    struct Case {
        // Counts the Down keys from the first row to the one tested. Typing starts at the front of
        // a text, so 'X' lands before "ATS0=0", and Esc in the editor drops the 'z'. F10 in the
        // phone list takes the entry and returns to the form: the Esc added below is still needed,
        // and the result is 0.
        int downs;
        std::vector<int> keys;
        SettingId id;
        const char *after;
    } cases[] = {
        {0, {KEY_ENTER, 'X', KEY_ENTER}, SETTING_MODEM_INIT, "XATS0=0 Q0 V1"},
        {1, {KEY_ENTER, KEY_DEL, KEY_ENTER}, SETTING_MODEM_DIAL, "TDT"},
        {4, {KEY_ENTER, 'z', KEY_ESC}, SETTING_MODEM_CONNECT, "CONNECT"},
        {5, {KEY_ENTER, KEY_DOWN, KEY_ENTER}, SETTING_MODEM_TIMEOUT, "90"},
        {6, {KEY_ENTER, KEY_UP, KEY_ENTER}, SETTING_COM_CHANNEL, "COM4  port 2E8  IRQ 7"},
        {8, {KEY_ENTER, KEY_TAB, KEY_ENTER}, SETTING_MISSION, "Wing mode"},
        {9, {KEY_ENTER, KEY_DOWN, KEY_F10}, SETTING_PHONE_NUMBER, "555-0101"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.after);
        start(80, 25);
        std::strcpy(phone_directory[1].number, "555-0101");
        std::vector<int> keys(size_t(c.downs), KEY_DOWN);
        keys.insert(keys.end(), c.keys.begin(), c.keys.end());
        keys.push_back(KEY_ESC);
        EXPECT_EQ(run(keys), 0);
        EXPECT_STREQ(value_of(c.id), c.after);
        expect_text(36, row_of(c.id), c.after, BLACK_ON_GREY);
        expect_cursor(34, row_of(c.id));
        EXPECT_EQ(pc_.beeps(), 0);
    }
}

TEST_F(ConfigScreen, ALongerValueThanItsAreaIsWrittenInFull) {
    // Six characters in an area of 5 run on into column 41, normally the blank before the right
    // mark. The mark keeps its place at 36 + 5 + 1 = 42, so the two do not collide.
    std::strcpy(value_of(SETTING_COM_SPEED), "115200");
    int y = row_of(SETTING_COM_SPEED);
    EXPECT_EQ(run({KEY_ESC}), 0);
    expect_text(36, y, "115200", BLACK_ON_GREY);
    expect_cell(42, y, ' ', WHITE_ON_BLUE);

    EXPECT_EQ(run({KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_ESC}),
              0);
    expect_text(36, y, "115200", BLACK_ON_GREY);
    expect_cell(42, y, 17, WHITE_ON_BLUE);
}

TEST_F(ConfigScreen, TheStartRowCentresOnTheColumnCount) {
    // In 60 columns the 40-character text starts at 30 - 20 = 10, with its marks at 8 and 51.
    start(60, 25);
    EXPECT_EQ(run({KEY_UP, KEY_ESC}), 0);
    expect_text(10, 19, "** START A ZARVONTHELIX MODEM SESSION **", RED_ON_GREY);
    expect_cell(8, 19, 16, WHITE_ON_BLUE);
    expect_cell(51, 19, 17, WHITE_ON_BLUE);
    expect_text(8, 1, "Modem configuration program for Zarvonthelix", BLACK_ON_GREY);
}

TEST_F(ConfigScreen, DrawSettingsDrawsOneRowOrAll) {
    // Attribute 07h is not used by the form, so anything drawn by the calls below shows against
    // it.
    screen_set_colors(7, 0);
    screen_clear();
    draw_settings(11, 0); // past the table's rows: nothing
    draw_settings(-2, 0);
    expect_area(0, 0, 80, 25, ' ', 0x07);

    // The first argument is the row to draw and the second the selected row, which gets the marks.
    draw_settings(7, 7);
    int y = row_of(SETTING_COM_SPEED);
    expect_text(36, y, "9600 ", BLACK_ON_GREY);
    expect_cell(34, y, 16, WHITE_ON_BLUE);
    expect_area(0, 3, 80, y - 3, ' ', 0x07);
    expect_area(0, y + 1, 80, 25 - y - 1, ' ', 0x07);

    // Row -1 draws the whole table, and since no row is number 99, none gets a mark.
    draw_settings(-1, 99);
    for (int16_t i = 0; settings_table[i].label != nullptr; ++i) {
        int x = settings_table[i].label[0] == '~' ? 20 : 36;
        int row = settings_table[i].form_line + 3;
        EXPECT_EQ(pc_.cell(x, row).attr, x == 20 ? RED_ON_GREY : BLACK_ON_GREY);
        EXPECT_EQ(pc_.cell(x - 2, row).ch, ' ');
    }
}

TEST_F(ConfigScreen, DoesNotDropKeysTypedBeforeIt) {
    // These keys are waiting before config_screen starts. If it flushed the keyboard on entry,
    // both the Down and the Esc that ends it would be lost.
    pc_.press_keys({KEY_DOWN, KEY_ESC});
    EXPECT_EQ(config_screen(), 0);
    expect_cell(34, 4, 16, WHITE_ON_BLUE);
}

} // namespace
} // namespace forms_test
