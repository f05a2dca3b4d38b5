/*
 * Calls the BIOS video interrupt and pokes text memory on the test PC, then compares what the
 * display shows (cells, attributes, cursor) with the BIOS data area and the registers the calls
 * return. The helpers call10 and bda take no PC as argument and work on the current machine, so a
 * pc::TestPc has to exist before either is used. Tests that vary the display size or the font
 * build a fresh PC for every case, while the scroll cases share one PC and refill its page.
 */
#include "pc/test/test_pc.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// CX and DX are given whole, high byte first, which for positions means row then column: a dx of
// 0x0510 is row 5, column 16. Registers not passed go in as zero, so BH defaults to page 0.
Registers call10(uint8_t ah, uint8_t al = 0, uint8_t bh = 0, uint8_t bl = 0, uint16_t cx = 0,
                 uint16_t dx = 0) {
    Registers r{};
    r.ah = ah;
    r.al = al;
    r.bh = bh;
    r.bl = bl;
    r.ch = uint8_t(cx >> 8);
    r.cl = uint8_t(cx);
    r.dh = uint8_t(dx >> 8);
    r.dl = uint8_t(dx);
    int86(0x10, r);
    return r;
}

// Segment 0x40 starts at linear address 0x400, so bda(0x49) reads the same byte as peekb(0x40,
// 0x49).
uint8_t bda(uint16_t offset) {
    return pc::machine().memory()[0x400 + offset];
}

TEST(VideoAdapterBoot, DataAreaFollowsTheDisplay) {
    struct Case {
        int columns, rows;
        bool colour;
        uint8_t equipment_bits, mode, bda_columns, bda_rows_less1;
        uint16_t page_segment;
    } cases[] = {
        {80, 25, true, 0x20, 3, 80, 24, 0xB800},  {80, 25, false, 0x30, 7, 80, 24, 0xB000},
        {132, 43, true, 0x20, 3, 80, 24, 0xB800}, // a big terminal shows the mode's size
        {70, 20, true, 0x20, 3, 70, 19, 0xB800},  // a small one shows its own
        {60, 10, true, 0x20, 3, 60, 9, 0xB800},   {50, 8, false, 0x30, 7, 50, 7, 0xB000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows) +
                     (c.colour ? " colour" : " mono"));
        pc::TestPc pc;
        pc.set_display(c.columns, c.rows, c.colour);
        // Bits 4 and 5 of the equipment byte give the initial video mode: 0x20 is 80-column
        // colour, 0x30 is monochrome. The mask leaves out the bits for other hardware.
        EXPECT_EQ(bda(0x10) & 0x30, c.equipment_bits);
        EXPECT_EQ(bda(0x49), c.mode);
        EXPECT_EQ(pc.video_mode(), c.mode);
        EXPECT_EQ(peekw(0x40, 0x4A), c.bda_columns);
        EXPECT_EQ(bda(0x84), c.bda_rows_less1);
        // The page is where the mode puts it, laid out with the columns the data area gives.
        pokeb(c.page_segment, uint16_t(2 * (c.bda_columns + 1)), 'Q');
        // Attributes sit at odd offsets, right after their character. With 70 columns cell (1, 1)
        // is at 142 and 143; a page still laid out for 80 would have it at 162, and the checks
        // below would fail.
        pokeb(c.page_segment, uint16_t(2 * (c.bda_columns + 1) + 1), 0x1F);
        EXPECT_EQ(pc.cell(1, 1).ch, 'Q');
        EXPECT_EQ(pc.cell(1, 1).attr, 0x1F);
        EXPECT_EQ(pc.cell(0, 0).ch, ' ');
        EXPECT_EQ(pc.cell(0, 0).attr, 0x07);
        EXPECT_EQ(pc.cursor().x, 0);
        EXPECT_EQ(pc.cursor().y, 0);
    }
}

TEST(VideoAdapterModes, SetModeClearsUnlessAskedNotTo) {
    pc::TestPc pc;
    pokeb(0xB800, 0, 'X');
    pokeb(0xB800, 1, 0x4F);
    // Moves the cursor off the origin to row 5, column 16, so that the homing checked below can be
    // seen.
    call10(0x02, 0, 0, 0, 0, 0x0510);
    call10(0x00, 0x83); // bit 7: keep video memory
    EXPECT_EQ(pc.cell(0, 0).ch, 'X');
    EXPECT_EQ(pc.cursor().x, 0) << "a mode set homes the cursor";
    EXPECT_EQ(pc.cursor().y, 0);
    call10(0x00, 0x03);
    EXPECT_EQ(pc.cell(0, 0).ch, ' ');
    EXPECT_EQ(pc.cell(0, 0).attr, 0x07);
    // 0x7FFE is the last character of the 32 KB window at B800h, far beyond the 4000 bytes that an
    // 80x25 page shows.
    EXPECT_EQ(peekb(0xB800, 0x7FFE), ' ') << "the whole text window is blanked";

    call10(0x00, 0x07);
    EXPECT_EQ(pc.video_mode(), 7);
    // The word at 0x63 is the CRT controller's port base, 0x3B4 for monochrome.
    EXPECT_EQ(peekw(0x40, 0x63), 0x3B4);
    pokeb(0xB000, 0, 'M');
    EXPECT_EQ(pc.cell(0, 0).ch, 'M') << "mode 7 shows B000h";

    call10(0x00, 0x13); // a graphics mode: nothing changes
    EXPECT_EQ(pc.video_mode(), 7);
    EXPECT_EQ(pc.cell(0, 0).ch, 'M');

    call10(0x00, 0x01);
    EXPECT_EQ(peekw(0x40, 0x4A), 40);
    // Function 0Fh reports the mode in AL and the column count in AH.
    Registers r = call10(0x0F);
    EXPECT_EQ(r.al, 1);
    EXPECT_EQ(r.ah, 40);
}

// The row count is the 400 scan lines divided by the font height, rounded down, then limited to
// the display: height 14 gives 28, height 8 gives 50, or 30 on a 30-row display.
TEST(VideoAdapterModes, RomFontsChangeTheRowCount) {
    struct Case {
        int display_rows;
        uint8_t al;
        int rows, height;
    } cases[] = {
        {60, 0x12, 50, 8},  {60, 0x11, 28, 14}, {60, 0x14, 25, 16},
        {60, 0x16, 25, 16}, {30, 0x12, 30, 8}, // the display caps what the data area shows
        {60, 0x02, 25, 16},                    // a load without the recalculation keeps the rows
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("AL " + std::to_string(c.al) + " on " + std::to_string(c.display_rows));
        pc::TestPc pc;
        pc.set_display(80, c.display_rows);
        pokeb(0xB800, 0, 'K');
        call10(0x11, c.al);
        // The data area stores the last row's number, one less than the count.
        EXPECT_EQ(bda(0x84) + 1, c.rows);
        EXPECT_EQ(peekw(0x40, 0x85), c.height);
        EXPECT_EQ(pc.video().rows(), c.rows);
        EXPECT_EQ(pc.cell(0, 0).ch, 'K') << "a font load keeps the screen";
        call10(0x00, 0x03);
        EXPECT_EQ(bda(0x84) + 1, std::min(25, c.display_rows)) << "a mode set loads 8x16";
    }
}

// Rows 0..24 hold 'A'+y in attribute 0x10+y; scrolls are read back as row strings.
class VideoAdapterScroll : public ::testing::Test {
  protected:
    // Letter and attribute both encode the row a cell started on, so a moved cell still tells
    // where it came from. Row 24 holds 'Y' in 0x28.
    void SetUp() override {
        for (int y = 0; y < 25; ++y)
            for (int x = 0; x < 80; ++x) {
                pokeb(0xB800, uint16_t(2 * (80 * y + x)), uint8_t('A' + y));
                pokeb(0xB800, uint16_t(2 * (80 * y + x) + 1), uint8_t(0x10 + y));
            }
    }
    // Both ends are included: column(2, 0, 6) returns seven characters.
    std::string column(int x, int from, int to) {
        std::string s;
        for (int y = from; y <= to; ++y)
            s += char(pc_.cell(x, y).ch);
        return s;
    }
    pc::TestPc pc_;
};

// The window covers rows 1 to 4 of columns 2 to 5. AH 06h scrolls up and 07h down, and a line
// count of 0 blanks the window. Up by one turns BCDE into CDE and a blank, so with the untouched
// rows around it column 2 reads "ACDE.FG".
TEST_F(VideoAdapterScroll, WindowsMoveAndBlank) {
    struct Case {
        uint8_t ah, lines;
        int top, left, bottom, right;
        const char *column_2; // rows 0..6 of column 2, '.' for a blank
    } cases[] = {
        {0x06, 1, 1, 2, 4, 5, "ACDE.FG"}, {0x07, 1, 1, 2, 4, 5, "A.BCDFG"},
        {0x06, 2, 1, 2, 4, 5, "ADE..FG"}, {0x06, 0, 1, 2, 4, 5, "A....FG"},
        {0x07, 9, 1, 2, 4, 5, "A....FG"}, // more lines than the window: all blank
        {0x06, 1, 3, 2, 1, 5, "ABCDEFG"}, // top below bottom: nothing
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("AH ") + std::to_string(c.ah) + " -> " + c.column_2);
        // The page still holds the previous case's scroll, so it is filled again before each call.
        SetUp();
        call10(c.ah, c.lines, 0x5E, 0, uint16_t(c.top << 8 | c.left),
               uint16_t(c.bottom << 8 | c.right));
        std::string got = column(2, 0, 6);
        for (char &ch : got)
            if (ch == ' ')
                ch = '.';
        EXPECT_EQ(got, c.column_2);
        EXPECT_EQ(column(1, 0, 6), "ABCDEFG") << "left of the window is untouched";
        EXPECT_EQ(column(6, 0, 6), "ABCDEFG") << "right of the window is untouched";
        // The expected attribute comes from the letter, not from the row it is now on: a 'C' must
        // carry 0x12 wherever it landed.
        for (int y = 0; y <= 6; ++y)
            if (pc_.cell(2, y).ch == ' ')
                EXPECT_EQ(pc_.cell(2, y).attr, 0x5E) << "blank rows take BH";
            else
                EXPECT_EQ(pc_.cell(2, y).attr, 0x10 + (pc_.cell(2, y).ch - 'A'))
                    << "moved cells keep their attribute";
    }
}

TEST_F(VideoAdapterScroll, WindowIsCutAtTheScreenEdge) {
    pokeb(0xB800, 4000, 'Z'); // the cell after the last one, unseen
    // The window runs from row 23, column 0 to row 255, column 255, and must be cut to row 24,
    // column 79. Without the cut, blanking would run on into the 'Z' at offset 4000.
    call10(0x06, 0, 0x07, 0, 0x1700, 0xFFFF);
    EXPECT_EQ(pc_.row_text(22, 0, 3), "WWW");
    EXPECT_EQ(pc_.row_text(23), std::string(80, ' '));
    EXPECT_EQ(pc_.row_text(24), std::string(80, ' '));
    EXPECT_EQ(peekb(0xB800, 4000), 'Z');
}

TEST(VideoAdapterWrite, CharacterAndAttributeRepeatsWithoutMovingTheCursor) {
    pc::TestPc pc;
    call10(0x02, 0, 0, 0, 0, 0x024E); // row 2, column 78
    // Four copies starting at column 78 fill the last two cells of row 2 and the first two of row
    // 3.
    call10(0x09, 0xCD, 0, 0x70, 4);
    EXPECT_EQ(pc.row_text(2, 78), "\xCD\xCD");
    EXPECT_EQ(pc.row_text(3, 0, 3), "\xCD\xCD ") << "the BIOS writes on in memory order";
    EXPECT_EQ(pc.cell(1, 3).attr, 0x70);
    EXPECT_EQ(pc.cursor().x, 78);
    EXPECT_EQ(pc.cursor().y, 2);
    call10(0x0A, 'x', 0, 0, 1);
    EXPECT_EQ(pc.cell(78, 2).ch, 'x');
    EXPECT_EQ(pc.cell(78, 2).attr, 0x70) << "function 0Ah keeps the attribute";
    Registers r = call10(0x08);
    EXPECT_EQ(r.al, 'x');
    EXPECT_EQ(r.ah, 0x70);
}

TEST(VideoAdapterWrite, CursorIsStoredUnclampedPerPage) {
    pc::TestPc pc;
    call10(0x02, 0, 0, 0, 0, 0x1950); // (80, 25): parked off the screen
    EXPECT_EQ(pc.cursor().x, 80);
    EXPECT_EQ(pc.cursor().y, 25);
    // Each page's cursor is a word from 0x50 on, column in the low byte and row in the high one,
    // the same layout as DX.
    EXPECT_EQ(peekw(0x40, 0x50), 0x1950);
    call10(0x02, 0, 1, 0, 0, 0x0203);
    EXPECT_EQ(pc.cursor().x, 80) << "page 1 has a cursor of its own";
    Registers r = call10(0x03, 0, 1);
    EXPECT_EQ(r.dh, 2);
    EXPECT_EQ(r.dl, 3);
}

TEST(VideoAdapterWrite, TeletypeWritesWrapsScrollsAndRings) {
    pc::TestPc pc;
    int rung = 0;
    pc.video().on_bell = [&rung] { ++rung; };
    pokeb(0xB800, 1, 0x1F); // the first cell's attribute, which teletype keeps
    // After "ab" the bell leaves the cursor alone, the backspace steps back onto 'b' without
    // erasing it, and 'c' overwrites it. Carriage return and line feed then lead to row 1, where
    // 'd' leaves the cursor in column 1.
    for (const char *p = "ab\x07\bc\r\nd"; *p != '\0'; ++p)
        call10(0x0E, uint8_t(*p), 0, 0x07);
    EXPECT_EQ(pc.row_text(0, 0, 3), "ac ");
    EXPECT_EQ(pc.cell(0, 0).attr, 0x1F);
    EXPECT_EQ(pc.row_text(1, 0, 2), "d ");
    EXPECT_EQ(pc.beeps(), 1);
    EXPECT_EQ(rung, 1);
    EXPECT_EQ(pc.cursor().x, 1);
    EXPECT_EQ(pc.cursor().y, 1);

    call10(0x02, 0, 0, 0, 0, 0x184F); // last cell: writing there wraps and scrolls
    call10(0x0E, 'z');
    EXPECT_EQ(pc.cursor().x, 0);
    EXPECT_EQ(pc.cursor().y, 24);
    // The 'z' was written on row 24 and went up with the scroll that its own wrap caused.
    EXPECT_EQ(pc.cell(79, 23).ch, 'z');
    EXPECT_EQ(pc.row_text(0, 0, 2), "d ") << "the page scrolled up one row";
    EXPECT_EQ(pc.row_text(24), std::string(80, ' '));
}

TEST(VideoAdapterMemory, CellsPastThePageLandUnseen) {
    pc::TestPc pc;
    uint64_t before = pc.video().generation();
    pokeb(0xB800, 0xFFFF, 'x'); // the offset wraps within the segment: no crash, nothing shown
    // Offset 4000 is the first byte after 80 * 25 cells of two bytes. The word is stored low byte
    // first, so 0x41 is the character there and 0x4F its attribute.
    pokew(0xB800, 4000, 0x4F41);
    pokeb(0xA000, 0, 1);
    EXPECT_GT(pc.video().generation(), before) << "video writes are seen by the display";
    for (int y = 0; y < 25; ++y)
        EXPECT_EQ(pc.row_text(y), std::string(80, ' '));
    EXPECT_EQ(peekb(0xB800, 4000), 0x41);
}

TEST(VideoAdapterResize, DataAreaTellsTheNextReaderAndThePageKeepsItsLayout) {
    pc::TestPc pc;
    pokeb(0xB800, 2 * 81, 'R'); // cell (1, 1) at 80 columns
    // A resize updates the data area at once, but the page keeps its 80-column layout until
    // adopt_display_size is called, so the 'R' is still found at (1, 1).
    pc.video().resize(70, 20);
    EXPECT_EQ(peekw(0x40, 0x4A), 70);
    EXPECT_EQ(bda(0x84), 19);
    EXPECT_EQ(pc.video().columns(), 80);
    EXPECT_EQ(pc.cell(1, 1).ch, 'R');
    pc.video().adopt_display_size();
    EXPECT_EQ(pc.video().columns(), 70);
    EXPECT_EQ(pc.video().rows(), 20);
    pc.video().resize(200, 100);
    EXPECT_EQ(peekw(0x40, 0x4A), 80) << "never more than the mode has";
    EXPECT_EQ(bda(0x84), 24);
}

} // namespace
