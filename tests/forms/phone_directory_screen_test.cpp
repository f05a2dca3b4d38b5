/*
 * Runs phone_directory_screen() over a directory filled with known texts and checks what it draws,
 * where the cursor ends and which number it stores. The screen opens on the entry holding the
 * current number, moves over names and numbers, and edits an entry in place through the line
 * editor. Leaving with Esc or F10 copies the number of the marked entry into the setting, so the
 * tests read the outcome from number(). The last test covers copy_into_value(), which limits the
 * length of a copied value, by itself.
 */
#include "forms/value_copy.h"
#include "forms_fixture.h"
#include "settings/field_editors.h"

#include <string>

namespace forms_test {
namespace {

class PhoneDirectoryScreen : public FormsTest {
  protected:
    void SetUp() override {
        FormsTest::SetUp();
        fill_directory();
    }
    // Has to run after start(), so that these texts replace whatever settings_reset() leaves in
    // the directory.
    void fill_directory() {
        for (int i = 0; i < PHONE_ENTRIES; ++i) {
            std::snprintf(phone_directory[i].name, PHONE_TEXT_SIZE, "Name %d", i);
            std::snprintf(phone_directory[i].number, PHONE_TEXT_SIZE, "555-010%d", i);
        }
    }
    char *number() { return value_of(SETTING_PHONE_NUMBER); }
    // The keys must end with one that leaves the screen; the count afterwards shows that it did
    // not return before reading them all.
    void run(const std::vector<int> &keys) {
        type_later(keys);
        phone_directory_screen(" Telephone Number ", number(), 20);
        EXPECT_EQ(pc_.keys_left(), 0u);
    }
};

TEST_F(PhoneDirectoryScreen, ShowsTheDirectoryInTheFormAreaWithTheMarksOnTheFirstName) {
    std::strcpy(phone_directory[7].name, "Twenty characters ok");
    std::strcpy(phone_directory[7].number, "12345678901234567890");
    run({KEY_ESC});

    expect_area(0, 2, 80, 1, ' ', WHITE_ON_BLUE);
    expect_text(31, 3, "Telephone Directory", WHITE_ON_BLUE);
    expect_text(16, 4, "Names", WHITE_ON_BLUE);
    expect_text(57, 4, "Numbers", WHITE_ON_BLUE);
    for (int i = 0; i < PHONE_ENTRIES; ++i) {
        SCOPED_TRACE(i);
        int y = 5 + 2 * i;
        std::string name = phone_directory[i].name, num = phone_directory[i].number;
        expect_text(16, y, (name + std::string(20 - name.size(), ' ')).c_str(), BLACK_ON_GREY);
        expect_text(44, y, (num + std::string(20 - num.size(), ' ')).c_str(), BLACK_ON_GREY);
        // Columns 14 and 37 are left out because the first entry has its marks there; 42 and 65,
        // where the number marks would go, are checked as blank.
        expect_area(0, y, 14, 1, ' ', WHITE_ON_BLUE);
        expect_area(38, y, 6, 1, ' ', WHITE_ON_BLUE);
        expect_area(64, y, 16, 1, ' ', WHITE_ON_BLUE);
        expect_area(0, y + 1, 80, 1, ' ', WHITE_ON_BLUE);
    }
    expect_cell(14, 5, 16, WHITE_ON_BLUE);
    expect_cell(37, 5, 17, WHITE_ON_BLUE);
    expect_cursor(14, 5);
    std::string help =
        std::string("\x1b\x18\x19\x1a") + " to move cursor - ENTER to edit field - F10 when done";
    ASSERT_EQ(help.size(), 57u);
    expect_text(12, 21, help.c_str(), WHITE_ON_BLUE);
    expect_area(0, 22, 80, 1, ' ', WHITE_ON_BLUE);
    expect_cell(0, 23, ' ', 0x07); // the notice rows are not the directory's
    expect_cell(0, 1, ' ', 0x07);
    // Esc stores the number too; it does not cancel.
    EXPECT_STREQ(number(), "555-0100");
}

TEST_F(PhoneDirectoryScreen, KeysMoveOverEntriesAndColumnsAndTheExitTakesTheNumber) {
    // The cursor's column tells the field (14 the names, 42 the numbers), its row the entry.
    struct Case {
        const char *number_before;
        std::vector<int> keys;
        int entry, column_x;
    } cases[] = {
        {"", {KEY_ESC}, 0, 14},
        {"555-0105", {KEY_F10}, 5, 14},
        {"555-0107", {KEY_DOWN, KEY_ESC}, 0, 14},
        {"555-0100", {KEY_UP, KEY_ESC}, 7, 14},
        {"555-0100", {KEY_TAB, KEY_ESC}, 0, 42},
        {"555-0100", {KEY_TAB, KEY_TAB, KEY_ESC}, 1, 14},
        {"555-0107", {KEY_TAB, KEY_TAB, KEY_ESC}, 0, 14},
        {"555-0107", {KEY_RIGHT, KEY_UP, KEY_UP, KEY_ESC}, 5, 42},
        {"555-0103", {KEY_LEFT, KEY_DOWN, KEY_ESC}, 4, 42},
        {"555-0103", {KEY_LEFT, KEY_LEFT, KEY_ESC}, 3, 14},
        {"555-0103", {KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_F10}, 3, 42},
    };
    // From 555-0107 with two Tabs, the first goes to the number of entry 7 and the second wraps to
    // the name of entry 0. Left and Right stay in the entry and change between its two columns.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.number_before << ", " << c.keys.size() << " keys");
        std::strcpy(number(), c.number_before);
        run(c.keys);
        EXPECT_EQ(pc_.cursor().x, c.column_x);
        EXPECT_EQ(pc_.cursor().y, 5 + 2 * c.entry);
        EXPECT_STREQ(number(), phone_directory[c.entry].number);
    }
}

TEST_F(PhoneDirectoryScreen, OpensOnTheFirstEntryHoldingTheNumberInAnyCase) {
    struct Case {
        const char *number_before;
        int entry;
    } cases[] = {
        {"not there", 0}, {"555-0104", 4}, {"AB-1", 2}, {"ab-1", 2}, {"", 6},
    };
    // Entry 2 wins for AB-1 although entry 5 has the same case: the first match in order counts.
    // The empty number likewise finds entry 6 before 7.
    std::strcpy(phone_directory[2].number, "ab-1");
    std::strcpy(phone_directory[5].number, "AB-1");
    phone_directory[6].number[0] = '\0';
    phone_directory[7].number[0] = '\0';
    for (const Case &c : cases) {
        SCOPED_TRACE(c.number_before);
        std::strcpy(number(), c.number_before);
        run({KEY_F10});
        EXPECT_EQ(pc_.cursor().y, 5 + 2 * c.entry);
    }
}

TEST_F(PhoneDirectoryScreen, MovingTakesTheMarksOffTheOldField) {
    run({KEY_TAB, KEY_DOWN, KEY_ESC});
    for (int y = 5; y <= 19; y += 2)
        for (int x : {14, 37, 42, 65}) {
            // Tab and Down lead to the number of entry 1, on row 7; the other 30 mark positions
            // must be blank.
            bool marked = y == 7 && (x == 42 || x == 65);
            expect_cell(x, y, marked ? (x == 42 ? 16 : 17) : ' ', WHITE_ON_BLUE);
        }
}

TEST_F(PhoneDirectoryScreen, EscLeavingAnEmptyEntryEmptiesTheNumber) {
    phone_directory[1].number[0] = '\0';
    std::strcpy(number(), "555-0100");
    run({KEY_DOWN, KEY_ESC});
    EXPECT_STREQ(number(), "");
}

TEST_F(PhoneDirectoryScreen, EditsNamesAndNumbersInPlaceAndEscKeepsTheEdits) {
    // Five Dels turn "Name 1" into "1" and typing gives "Bo1". The Enter after it closes the
    // editor, while the Enter after Right opens it on the number.
    run({KEY_DOWN, KEY_ENTER, KEY_DEL, KEY_DEL, KEY_DEL, KEY_DEL, KEY_DEL, 'B', 'o', KEY_ENTER,
         KEY_RIGHT, KEY_ENTER, '9', KEY_ENTER, KEY_ESC});
    EXPECT_STREQ(phone_directory[1].name, "Bo1");
    EXPECT_STREQ(phone_directory[1].number, "9555-0101");
    EXPECT_STREQ(number(), "9555-0101");
    // Redrawn after each edit, the edit box gone and the marks back in place.
    expect_text(16, 7, "Bo1                 ", BLACK_ON_GREY);
    expect_text(44, 7, "9555-0101           ", BLACK_ON_GREY);
    // The edit box stood on rows 10 to 14 with its shadow on 15; these two areas are the
    // background beside the fields on those rows.
    expect_area(0, 10, 16, 6, ' ', WHITE_ON_BLUE);
    expect_area(36, 10, 8, 6, ' ', WHITE_ON_BLUE);
    expect_cell(42, 7, 16, WHITE_ON_BLUE);
    expect_cursor(42, 7);
}

TEST_F(PhoneDirectoryScreen, EditsUseTheLineEditorWithTheirTitlesAndTwentyCells) {
    struct Case {
        std::vector<int> keys;
        const char *title;
        const char *edited;
    } cases[] = {
        {{KEY_ENTER, KEY_DEL, KEY_DEL, KEY_DEL, KEY_DEL, KEY_DEL}, " Name ", "0"},
        {{KEY_TAB, KEY_ENTER, 'x'}, " Telephone number ", "x555-0100"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        start(80, 25);
        fill_directory();
        // The keys run out inside the editor, so its box stands as it waits for the next.
        type_later(c.keys);
        EXPECT_THROW(phone_directory_screen("", number(), 20), pc::OutOfKeys);
        int len = int(std::strlen(c.title));
        expect_text(40 - len / 2, 10, c.title, BLACK_ON_GREY);
        std::string field = c.edited + std::string(20 - std::strlen(c.edited), ' ');
        expect_text(30, 12, field.c_str(), WHITE_ON_BLUE);
        expect_cell(29, 12, ' ', BLACK_ON_GREY);
        expect_cell(50, 12, ' ', BLACK_ON_GREY);
    }
    // The exception ended the editor without Enter or Esc, so the x is here because the editor
    // works on the entry itself.
    EXPECT_STREQ(phone_directory[0].number, "x555-0100");
}

TEST_F(PhoneDirectoryScreen, DropsKeysTypedBeforeItOpened) {
    // If these were read, the editor would open on Name 2 and the one Esc would close just that,
    // with the directory still waiting.
    pc_.press_keys({KEY_DOWN, KEY_DOWN, KEY_ENTER});
    run({KEY_ESC});
    EXPECT_STREQ(number(), "555-0100");
    EXPECT_STREQ(phone_directory[2].name, "Name 2");
}

TEST(ValueCopy, CutsToTheRowsBufferAndFallsBackToTheWidth) {
    pc::TestPc pc;
    settings_reset();
    char *speed = settings_table[settings_find(SETTING_COM_SPEED)].value;
    // The width of 5 does not limit a value that belongs to a settings row; its buffer does, less
    // one byte for the NUL.
    copy_into_value(speed, 5, "12345678901234567890");
    EXPECT_STREQ(speed, "1234567"); // the speed buffer has 8 bytes
    char *phone = settings_table[settings_find(SETTING_PHONE_NUMBER)].value;
    copy_into_value(phone, 20, "123456789012345678901234567890");
    EXPECT_EQ(std::strlen(phone), 22u);

    // No row owns this buffer, so the width is the limit: 5 characters and the NUL fill the 6
    // bytes.
    char outside[6] = "";
    copy_into_value(outside, 5, "abcdefgh");
    EXPECT_STREQ(outside, "abcde");
}

} // namespace
} // namespace forms_test
