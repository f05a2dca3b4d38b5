/*
 * Opens the error box on the simulated PC and reads back its cells, the cursor and the returned
 * key. type_later() has to run before show_error(), because the box drops keys already pending and
 * then waits for one more. The key that closes it is the return value, and the box stays on the
 * display afterwards for the checks.
 */
#include "forms/error_box.h"

#include "forms_fixture.h"

#include <string>

namespace forms_test {
namespace {

using ErrorBox = FormsTest;

TEST_F(ErrorBox, StandsRedAcrossTheMiddleWithItsShadowAndWaitsAtTheCorner) {
    type_later({KEY_ENTER});
    EXPECT_EQ(show_error("Cannot open the COM port", nullptr), KEY_ENTER);

    // Box columns 3 to 76 of rows 10 to 14; the shadow shows right of it and below it.
    for (int x = 3; x <= 76; ++x) {
        // The 7 characters of the title start at 37 and the 25 of the footer at 28, so both centre
        // on column 40; 205 is the edge character around them.
        uint8_t top = x >= 37 && x < 44 ? uint8_t(" ERROR "[x - 37]) : 205;
        uint8_t bottom =
            x >= 28 && x < 53 ? uint8_t(" press enter to continue "[x - 28]) : uint8_t(205);
        expect_cell(x, 10, top, WHITE_ON_RED);
        expect_cell(x, 14, bottom, WHITE_ON_RED);
    }
    expect_area(3, 11, 74, 1, ' ', WHITE_ON_RED);
    expect_area(3, 13, 74, 1, ' ', WHITE_ON_RED);
    expect_text(28, 12, "Cannot open the COM port", WHITE_ON_RED);
    expect_area(3, 12, 25, 1, ' ', WHITE_ON_RED);
    expect_area(77, 11, 1, 5, ' ', SHADOW);
    expect_area(4, 15, 74, 1, ' ', SHADOW);
    expect_cell(2, 12, ' ', 0x07); // left of the box and of the shadow: untouched
    expect_cell(78, 12, ' ', 0x07);
    expect_cell(3, 15, ' ', 0x07);
    expect_cursor(3, 14);
    EXPECT_EQ(pc_.beeps(), 0);
}

TEST_F(ErrorBox, ShowsTheDetailAfterAColonOnlyWhenThereIsOne) {
    struct Case {
        const char *message, *detail, *shown;
    } cases[] = {
        {"No answer", nullptr, "No answer"},
        {"No answer", "", "No answer"},
        {"No answer", "COM3", "No answer:  COM3"},
        {"", nullptr, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("detail ") + (c.detail ? c.detail : "null"));
        start(80, 25);
        type_later({'x'});
        show_error(c.message, c.detail);
        // Column 40 is index 37 of a row read from column 3. The 16 characters of "No answer:
        // COM3" start at 37 - 8 = 29, which is column 32.
        std::string row(74, ' ');
        size_t len = std::strlen(c.shown);
        row.replace(37 - len / 2, len, c.shown);
        EXPECT_EQ(pc_.row_text(12, 3, 74), row);
    }
}

TEST_F(ErrorBox, AnyKeyClosesItAndComesBack) {
    for (int key : {int(KEY_ENTER), int(KEY_ESC), int(KEY_F10), int('q'), 3, 256 + 0x3B}) {
        type_later({key});
        EXPECT_EQ(show_error("x", nullptr), KeyCode(key));
    }
    EXPECT_EQ(pc_.keys_left(), 0u);
}

TEST_F(ErrorBox, DropsKeysTypedBeforeItOpened) {
    pc_.press_keys({'a', KEY_ENTER, KEY_ESC});
    type_later({'z'});
    // Only z can come back, since the three pending keys were flushed; without the flush the
    // result would be a.
    EXPECT_EQ(show_error("x", nullptr), 'z');
}

TEST_F(ErrorBox, ALongMessageIsCutToTheBoxAndStartsAtItsLeftEdge) {
    std::string exact(74, 'm');
    type_later({KEY_ENTER});
    show_error(exact.c_str(), nullptr);
    EXPECT_EQ(pc_.row_text(12, 3, 74), exact);
    expect_cell(2, 12, ' ', 0x07);

    std::string detail(600, 'd');
    type_later({KEY_ENTER});
    show_error("too long", detail.c_str());
    // "too long:  " takes 11 cells, so 63 of the 600 detail characters fill the 74.
    EXPECT_EQ(pc_.row_text(12, 3, 74), "too long:  " + std::string(63, 'd'));
    expect_cell(77, 12, ' ', SHADOW);
}

TEST_F(ErrorBox, NarrowsToFitAScreenBelowSeventyFiveColumns) {
    for (int columns : {60, 61, 74}) {
        SCOPED_TRACE(columns);
        start(columns, 25);
        std::string message(80, 'm');
        type_later({KEY_ENTER});
        show_error(message.c_str(), nullptr);
        // At 60 columns the box spans 1 to 58 and its shadow stands in column 59. The message of
        // 80 is longer than any of the three widths, so the text row is full.
        int width = columns - 2;
        expect_area(1, 11, width, 1, ' ', WHITE_ON_RED);
        EXPECT_EQ(pc_.row_text(12, 1, width), std::string(width, 'm'));
        expect_area(width + 1, 11, 1, 5, ' ', SHADOW); // the shadow's column: the last one
        EXPECT_EQ(width + 1, columns - 1);
        expect_cell(0, 12, ' ', 0x07);
        expect_cursor(1, 14);
    }
}

} // namespace
} // namespace forms_test
