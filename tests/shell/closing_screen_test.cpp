// The closing notice's image: its panel, frame, text rows and colours.
#include "shell/closing_screen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Both ends are inclusive. The panel is 68 columns wide and the text area 56, which leaves a frame
// of 6 columns on either side: 6 to 11 and 68 to 73.
constexpr int kPanelLeft = 6, kPanelRight = 73, kPanelBottom = 21;
constexpr int kTextLeft = 12, kTextRight = 67;

// A cell is two bytes as in PC text memory: the character first, then its attribute.
uint8_t ch(int row, int x) {
    return closing_screen_image.cells[row][x][0];
}
// The low four bits are the foreground colour, the next three the background, and bit 7 makes the
// character blink.
uint8_t attr(int row, int x) {
    return closing_screen_image.cells[row][x][1];
}

// There is no test for a top edge because the panel starts at row 0.
bool in_panel(int row, int x) {
    return row <= kPanelBottom && x >= kPanelLeft && x <= kPanelRight;
}

// Rows 0, 1, 4, 20 and 21 are frame across the whole panel; on the other panel rows only the side
// strips are.
bool is_frame(int row, int x) {
    bool band = row <= 1 || row == 4 || row >= 20;
    return in_panel(row, x) && (band || x < kTextLeft || x > kTextRight);
}

// Includes column to. Index 0 of the result is column from, so tests that search the string must
// add kTextLeft to get back to a screen column.
std::string text_of(int row, int from, int to) {
    std::string s;
    for (int x = from; x <= to; ++x)
        s += char(ch(row, x));
    return s;
}

TEST(ClosingScreen, EveryCellIsAllowedCharacterAndNoneBlinks) {
    for (int row = 0; row < CLOSING_ROWS; ++row)
        for (int x = 0; x < CLOSING_COLUMNS; ++x) {
            uint8_t c = ch(row, x);
            bool printable = c >= 0x20 && c <= 0x7E;
            // Besides printable ASCII only three block characters of the PC character set are
            // allowed: DB the full block, DC the lower half and DF the upper half.
            EXPECT_TRUE(printable || c == 0xDB || c == 0xDC || c == 0xDF) << row << "," << x;
            EXPECT_EQ(attr(row, x) & 0x80, 0) << row << "," << x;
        }
}

TEST(ClosingScreen, OutsideThePanelIsWhiteOnBlackSpaces) {
    for (int row = 0; row < CLOSING_ROWS; ++row)
        for (int x = 0; x < CLOSING_COLUMNS; ++x)
            if (!in_panel(row, x)) {
                ASSERT_EQ(ch(row, x), ' ') << row << "," << x;
                ASSERT_EQ(attr(row, x), 0x0F) << row << "," << x;
            }
}

TEST(ClosingScreen, FrameIsBlocksInGreysAndWhiteOnLightGrey) {
    int on_light_grey = 0, frame_cells = 0;
    for (int row = 0; row <= kPanelBottom; ++row)
        for (int x = kPanelLeft; x <= kPanelRight; ++x) {
            if (!is_frame(row, x))
                continue;
            ++frame_cells;
            uint8_t c = ch(row, x), fg = attr(row, x) & 0x0F;
            EXPECT_TRUE(c == 0xDB || c == 0xDC || c == 0xDF) << row << "," << x;
            // 7 is light grey, 8 dark grey and 15 white.
            EXPECT_TRUE(fg == 7 || fg == 8 || fg == 15) << row << "," << x;
            // Shifting keeps the blink bit, so only a steady light grey background counts.
            on_light_grey += (attr(row, x) >> 4) == 7;
        }
    // More than half, written without a division that would round. The frame has 5 * 68 + 17 * 12
    // = 544 cells, so at least 273 must be on light grey.
    EXPECT_GT(on_light_grey * 2, frame_cells);
}

TEST(ClosingScreen, TextRowsHaveTheirColoursOnBlack) {
    struct Row {
        int row;
        int foreground; // of every character that is not a space; -1: the row is blank
        bool centred;
    };
    // Row 3 is left out because the title mixes colours and has its own test, and row 4 because it
    // belongs to the frame.
    const Row rows[] = {
        {2, 13, true},   {5, -1, false},  {6, 9, true},    {7, 9, true},
        {8, -1, false},  {9, 11, true},   {10, 11, true},  {11, -1, false},
        {12, 13, false}, {13, 11, false}, {14, 11, false}, {15, 11, false},
        {16, -1, false}, {17, 9, true},   {18, -1, false}, {19, 13, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.row);
        int first = -1, last = -1;
        for (int x = kTextLeft; x <= kTextRight; ++x) {
            // Zero here means a black background and no blinking, for spaces as well as text.
            EXPECT_EQ(attr(r.row, x) >> 4, 0) << x;
            if (ch(r.row, x) == ' ') {
                continue;
            }
            ASSERT_NE(r.foreground, -1) << "text on a blank row at " << x;
            EXPECT_EQ(attr(r.row, x) & 0x0F, r.foreground) << x;
            if (first < 0)
                first = x;
            last = x;
        }
        if (r.foreground != -1) {
            ASSERT_GE(first, 0) << "no text";
        }
        if (r.centred) {
            // One column of difference is allowed because text of odd length cannot be centred in
            // 56 columns: 11 characters leave 45 spaces, split 22 and 23.
            int left = first - kTextLeft, right = kTextRight - last;
            EXPECT_LE(std::abs(left - right), 1) << text_of(r.row, kTextLeft, kTextRight);
        }
    }
    // Around the text of each row the text area is white-on-black spaces.
    for (int row = 2; row <= 19; ++row) {
        if (row == 4)
            continue;
        std::string line = text_of(row, kTextLeft, kTextRight);
        size_t first = line.find_first_not_of(' '), last = line.find_last_not_of(' ');
        // On a blank row both searches give npos, so that test comes first and the whole row is
        // checked. Spaces between words are not checked here.
        for (int i = 0; i < int(line.size()); ++i)
            if (first == std::string::npos || i < int(first) || i > int(last)) {
                EXPECT_EQ(attr(row, kTextLeft + i), 0x0F) << row << "," << kTextLeft + i;
            }
    }
}

TEST(ClosingScreen, ContactRowsHaveALeftAndARightHalf) {
    // (12 + 67 + 1) / 2 = 40, so the halves are columns 12 to 39 and 40 to 67, 28 each.
    const int middle = (kTextLeft + kTextRight + 1) / 2;
    for (int row = 12; row <= 15; ++row) {
        std::string left = text_of(row, kTextLeft, middle - 1);
        std::string right = text_of(row, middle, kTextRight);
        EXPECT_NE(left.find_first_not_of(' '), std::string::npos) << row;
        EXPECT_NE(right.find_first_not_of(' '), std::string::npos) << row;
        // Row 12 is exempt from the number; it also has a colour of its own in the table above.
        if (row > 12) {
            EXPECT_NE(left.find("555"), std::string::npos) << "telephone number on " << row;
        }
    }
}

TEST(ClosingScreen, TitleSitsBetweenShadedArrowRuns) {
    std::string row = text_of(3, kTextLeft, kTextRight);
    size_t left = row.find('<'), right = row.find('>');
    ASSERT_NE(left, std::string::npos);
    ASSERT_NE(right, std::string::npos);
    EXPECT_EQ(row.substr(left, 9), std::string(9, '<'));
    EXPECT_EQ(row.substr(right, 9), std::string(9, '>'));
    EXPECT_EQ(row.find_first_not_of(' ', right + 9), std::string::npos);
    EXPECT_EQ(row.find_last_not_of(' ', left), left);
    // Colours from the outer end of a run towards the title: blue, light blue, light cyan, three
    // arrows each. The right run is read backwards from its ninth arrow, so one list serves both
    // sides.
    const uint8_t outside_in[9] = {1, 1, 1, 9, 9, 9, 11, 11, 11};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(attr(3, kTextLeft + int(left) + i), outside_in[i]) << "left arrow " << i;
        EXPECT_EQ(attr(3, kTextLeft + int(right) + 8 - i), outside_in[i]) << "right arrow " << i;
    }
    std::string title = row.substr(left + 9, right - left - 9);
    EXPECT_NE(title.find("ZARVONTHELIX"), std::string::npos) << title;
    // Spaces inside the title are skipped, as their foreground colour cannot be seen.
    for (size_t i = left + 9; i < right; ++i)
        if (row[i] != ' ') {
            EXPECT_EQ(attr(3, kTextLeft + int(i)), 0x0F) << i;
        }
    // right + 8 is the last arrow and 55 the last index of the text area. A run that ends at index
    // 50 leaves 5 columns, which must match the left margin to within one.
    int margin_left = int(left), margin_right = kTextRight - kTextLeft - int(right + 8);
    EXPECT_LE(std::abs(margin_left - margin_right), 1);
}

} // namespace
