// The text screen on the test PC, in both output forms: what reaches the cells, the cursor and
// the video BIOS.
#include "console/screen.h"
#include "pc/test/test_pc.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Linear addresses into the test PC's memory array: colour text starts at segment B800h,
// monochrome text at B000h.
constexpr uint32_t kColourMemory = 0xB8000;
constexpr uint32_t kMonoMemory = 0xB0000;

// Every INT 10h call the program makes, passed on to the PC's video BIOS.
struct BiosLog {
    // The log is static because record runs as a bare interrupt handler with no object behind it.
    // It outlives a test, so attach clears it before each measured stretch.
    static inline std::vector<Registers> calls;
    static inline InterruptHandler bios = nullptr;
    // Copies the registers before the BIOS runs, so the log holds what the program asked and not
    // what the BIOS gave back.
    static void record(Registers &regs) {
        calls.push_back(regs);
        bios(regs);
    }
    static int mode_sets() {
        int n = 0;
        for (const Registers &r : calls)
            n += r.ah == 0x00;
        return n;
    }
    // Tests attach once per case on the same PC, so the hook may already be in place. Keeping
    // record itself as the handler to pass on to would make it call itself without end.
    static void attach(pc::Machine &m) {
        calls.clear();
        InterruptHandler current = m.handler_at(m.vector(0x10));
        if (current != record)
            bios = current;
        m.set_vector(0x10, m.code_address(record));
    }
};

// A screen whose every cell is different: character and attribute follow its place.
pc::TestPc::Cell pattern(int x, int y) {
    // Letters run A to Z and attributes 10h to 6Fh: cell (3, 2) holds 'J' (9 past 'A') with 15h.
    // Neighbours differ by 1 across and 3 down, modulo 26, so a shift by one row or column shows,
    // and no letter can pass for a blank.
    return {uint8_t('A' + (x + 3 * y) % 26), uint8_t(0x10 + (x + y) % 0x60)};
}

// Writes the colour buffer directly, two bytes a cell and row after row, so the starting picture
// depends neither on the screen functions nor on the BIOS. In 80 columns cell (0, 1) lies at
// offset 160.
void paint_pattern(pc::TestPc &pc, int columns, int rows) {
    uint8_t *mem = pc.machine().memory() + kColourMemory;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            mem[2 * (y * columns + x)] = pattern(x, y).ch;
            mem[2 * (y * columns + x) + 1] = pattern(x, y).attr;
        }
}

// Covers B0000h to BFFFFh, both text buffers at once, so a cell found blank afterwards must have
// been blanked since.
void fill_memory_with_junk(pc::TestPc &pc) {
    uint8_t *mem = pc.machine().memory();
    for (uint32_t a = 0xB0000; a < 0xC0000; a += 2) {
        mem[a] = 'Z';
        mem[a + 1] = 0x4E;
    }
}

bool same(pc::TestPc::Cell a, pc::TestPc::Cell b) {
    return a.ch == b.ch && a.attr == b.attr;
}

std::string form_name(const ::testing::TestParamInfo<int> &info) {
    return info.param ? "Direct" : "Bios";
}

// The parameter is the first argument of screen_init, so each test here runs once writing video
// memory directly (1) and once through the BIOS (0). The cases looped over inside one test share
// its PC and must set up what they depend on.
class ScreenForms : public ::testing::TestWithParam<int> {
  protected:
    pc::TestPc pc_;
    int direct() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Screen, ScreenForms, ::testing::Values(1, 0), form_name);

TEST_P(ScreenForms, InitTakesUsableDisplaysAndRefusesTheRest) {
    struct Case {
        const char *name;
        int columns, rows;
        bool colour;
        int rows_byte; // 0040:0084 as the BIOS leaves it, -1: as the display sets it
        int mode, font;
        int result;
        int used_columns, used_rows, video_mode;
        uint32_t memory;
        int mode_sets; // INT 10h function 00h calls
    };
    // A rows byte of 0 is refused on a colour display but taken as 25 rows on monochrome. Font 1
    // turns 50 rows into 28, as VGA's 400 scan lines hold 28 rows of 14. The zero sizes and
    // addresses of refused cases are not compared.
    const Case cases[] = {
        {"80x25 colour", 80, 25, true, -1, -1, -1, 1, 80, 25, 3, kColourMemory, 0},
        {"smallest accepted", 60, 10, true, -1, -1, -1, 1, 60, 10, 3, kColourMemory, 0},
        {"59 columns", 59, 25, true, -1, -1, -1, 0, 0, 0, 3, 0, 1},
        {"9 rows", 80, 9, true, -1, -1, -1, 0, 0, 0, 3, 0, 1},
        {"rows byte 0 on colour", 80, 25, true, 0, -1, -1, 0, 0, 0, 3, 0, 1},
        {"mode asked for", 80, 25, true, -1, 3, -1, 1, 80, 25, 3, kColourMemory, 1},
        {"8x8 font", 80, 50, true, -1, -1, 0, 1, 80, 50, 3, kColourMemory, 0},
        {"8x14 font", 80, 50, true, -1, -1, 1, 1, 80, 28, 3, kColourMemory, 0},
        {"monochrome ignores mode and font", 80, 25, false, -1, 3, 0, 1, 80, 25, 7, kMonoMemory, 1},
        {"monochrome, rows byte 0", 80, 25, false, 0, -1, -1, 1, 80, 25, 7, kMonoMemory, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pc_.set_display(c.columns, c.rows, c.colour);
        // The byte is poked after set_display, which sets its own value there.
        if (c.rows_byte >= 0)
            pokeb(0x40, 0x84, uint8_t(c.rows_byte));
        fill_memory_with_junk(pc_);
        BiosLog::attach(pc_.machine());

        ASSERT_EQ(screen_init(direct(), c.mode, c.font), c.result);
        EXPECT_EQ(pc_.video_mode(), c.video_mode);
        EXPECT_EQ(BiosLog::mode_sets(), c.mode_sets);
        if (c.result == 0)
            continue;
        EXPECT_EQ(screen_columns(), c.used_columns);
        EXPECT_EQ(screen_rows(), c.used_rows);
        for (int y = 0; y < c.used_rows; ++y)
            for (int x = 0; x < c.used_columns; ++x)
                ASSERT_TRUE(same(pc_.cell(x, y), {0x20, 0x07})) << x << "," << y;
        // Init parks the cursor one column and one row past the screen, (80, 25) on an 80x25
        // display, where it does not show.
        EXPECT_EQ(pc_.cursor().x, c.used_columns);
        EXPECT_EQ(pc_.cursor().y, c.used_rows);

        screen_put_char(0, 0, 'Q');
        EXPECT_EQ(pc_.machine().memory()[c.memory], 'Q');
        EXPECT_EQ(pc_.machine().memory()[c.memory + 1], 0x07);
    }
}

TEST_P(ScreenForms, ColoursTakeTheLowFourBitsOfEach) {
    struct Case {
        int foreground, background, attribute;
    };
    // In the last case the foreground has a bit above the low four: 18 is 12h, so 2 is left, and
    // background 9 moves up to 90h, giving 92h.
    const Case cases[] = {{15, 1, 0x1F}, {0, 7, 0x70}, {15, 4, 0x4F}, {0, 0, 0x00}, {18, 9, 0x92}};
    ASSERT_EQ(screen_init(direct(), SCREEN_KEEP_MODE, SCREEN_KEEP_FONT), 1);
    for (const Case &c : cases) {
        screen_set_colors(c.foreground, c.background);
        screen_put_char(4, 4, 'x');
        EXPECT_EQ(pc_.cell(4, 4).attr, c.attribute) << c.foreground << " on " << c.background;
    }
}

TEST_P(ScreenForms, CursorIsClampedToTheScreen) {
    struct Case {
        int x, y, at_x, at_y;
    };
    // Each coordinate is clamped on its own: (-5, 100) becomes (0, 24). Even (80, 25), where init
    // parks the cursor, comes back to (79, 24) when asked for this way.
    const Case cases[] = {{-5, 100, 0, 24}, {100, -3, 79, 0}, {80, 25, 79, 24}, {12, 7, 12, 7}};
    ASSERT_EQ(screen_init(direct(), SCREEN_KEEP_MODE, SCREEN_KEEP_FONT), 1);
    for (const Case &c : cases) {
        screen_set_cursor(c.x, c.y);
        EXPECT_EQ(pc_.cursor().x, c.at_x) << c.x << "," << c.y;
        EXPECT_EQ(pc_.cursor().y, c.at_y) << c.x << "," << c.y;
    }
}

TEST_P(ScreenForms, CentredTextStartsAtHalfTheWidthLessHalfItsLength) {
    struct Case {
        int columns;
        std::string text;
        int column;
    };
    // Both halves are rounded down before subtracting: 7 letters in 80 columns start at 40 - 3 =
    // 37, where half of the difference would give 36. In 61 columns 3 letters start at 30 - 1 =
    // 29.
    const Case cases[] = {
        {80, "1234567", 37},
        {80, "12345678", 36},
        {80, std::string(80, 'w'), 0},
        {61, "abc", 29},
    };
    for (const Case &c : cases) {
        pc_.set_display(c.columns, 25);
        ASSERT_EQ(screen_init(direct(), SCREEN_KEEP_MODE, SCREEN_KEEP_FONT), 1);
        screen_put_centered(3, c.text.c_str());
        std::string row = pc_.row_text(3);
        EXPECT_EQ(row.find_first_not_of(' '), size_t(c.column)) << c.text;
        EXPECT_EQ(row.substr(c.column, c.text.size()), c.text);
    }
}

TEST_P(ScreenForms, EmptyTextsWriteNothing) {
    ASSERT_EQ(screen_init(direct(), SCREEN_KEEP_MODE, SCREEN_KEEP_FONT), 1);
    screen_set_colors(15, 4);
    screen_put_centered(3, "");
    screen_put_string(0, 4, "");
    for (int y = 3; y <= 4; ++y)
        for (int x = 0; x < 80; ++x)
            ASSERT_TRUE(same(pc_.cell(x, y), {0x20, 0x07})) << x << "," << y;
}

// Each operation on a patterned screen; every cell of the screen is checked against what the
// operation should leave there.
TEST_P(ScreenForms, OperationsChangeExactlyTheirCells) {
    using Expect = std::function<pc::TestPc::Cell(int x, int y)>;
    const pc::TestPc::Cell blank = {0x20, 0x4F};
    auto inside = [](int x, int y, int left, int top, int width, int height) {
        return x >= left && x < left + width && y >= top && y < top + height;
    };
    struct Case {
        const char *name;
        std::function<void()> run;
        Expect expect;
    };
    bool bios = !direct();
    const Case cases[] = {
        {"fill", [] { screen_fill(3, 2, 4, 3); },
         [&](int x, int y) { return inside(x, y, 3, 2, 4, 3) ? blank : pattern(x, y); }},
        {"clear to end of line", [] { screen_clear_to_eol(70, 5); },
         [&](int x, int y) { return inside(x, y, 70, 5, 10, 1) ? blank : pattern(x, y); }},
        {"clear span", [] { screen_clear_span(10, 6, 5); },
         [&](int x, int y) { return inside(x, y, 10, 6, 5, 1) ? blank : pattern(x, y); }},
        {"put string", [] { screen_put_string(20, 9, "Hi\x10"); },
         [&](int x, int y) {
             // Byte 10h must land as a character, not act as a control code.
             if (inside(x, y, 20, 9, 3, 1))
                 return pc::TestPc::Cell{uint8_t("Hi\x10"[x - 20]), 0x4F};
             return pattern(x, y);
         }},
        {"scroll up", [] { screen_scroll_up(5, 5, 10, 4); },
         [&](int x, int y) {
             if (!inside(x, y, 5, 5, 10, 4))
                 return pattern(x, y);
             if (y == 8) // the vacated row: blanked by the BIOS, left alone in video memory
                 return bios ? blank : pattern(x, y);
             // Rows 5 to 7 take rows 6 to 8. In direct form row 8 keeps its own content too, so it
             // then appears twice.
             return pattern(x, y + 1);
         }},
        {"scroll down", [] { screen_scroll_down(5, 5, 10, 4); },
         [&](int x, int y) {
             if (!inside(x, y, 5, 5, 10, 4))
                 return pattern(x, y);
             if (y == 5)
                 return bios ? blank : pattern(x, y);
             return pattern(x, y - 1);
         }},
        {"clear", [] { screen_clear(); }, [&](int, int) { return blank; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(screen_init(direct(), SCREEN_KEEP_MODE, SCREEN_KEEP_FONT), 1);
        // The pattern goes on after screen_init, which blanks the screen.
        paint_pattern(pc_, 80, 25);
        screen_set_colors(15, 4);
        c.run();
        for (int y = 0; y < 25; ++y)
            for (int x = 0; x < 80; ++x) {
                pc::TestPc::Cell want = c.expect(x, y);
                pc::TestPc::Cell got = pc_.cell(x, y);
                ASSERT_TRUE(same(got, want))
                    << "cell " << x << "," << y << ": '" << got.ch << "' " << int(got.attr)
                    << ", want '" << want.ch << "' " << int(want.attr);
            }
    }
}

// What each operation asks of the video BIOS: nothing but the cursor in direct form, the
// windows and registers of its functions in BIOS form.
TEST_P(ScreenForms, BiosCallsOfEachOperation) {
    // For the window functions CH, CL are the top row and left column and DH, DL the bottom row
    // and right column, both inclusive. For 02h DH, DL are the cursor's row and column, and for
    // 09h CX is the repeat count.
    struct Call {
        uint8_t ah, al, bh, bl, ch, cl, dh, dl;
    };
    struct Case {
        const char *name;
        std::function<void()> run;
        std::vector<Call> direct, bios;
    };
    // Corners come from position and size: a fill at (3, 2) of 4 by 5 ends at row 2 + 5 - 1 = 6,
    // column 3 + 4 - 1 = 6. AL is the number of lines to scroll, where 0 blanks the whole window.
    // Put char needs the 02h call first because 09h writes at the cursor. Clear parks the cursor
    // at row 25, column 80 in both forms.
    const Case cases[] = {
        {"put char",
         [] { screen_put_char(7, 3, 'k'); },
         {},
         {{0x02, 0, 0, 0, 0, 0, 3, 7}, {0x09, 'k', 0, 0x4F, 0, 1, 0, 0}}},
        {"fill", [] { screen_fill(3, 2, 4, 5); }, {}, {{0x06, 0, 0x4F, 0, 2, 3, 6, 6}}},
        {"clear",
         [] { screen_clear(); },
         {{0x02, 0, 0, 0, 0, 0, 25, 80}},
         {{0x06, 0, 0x4F, 0, 0, 0, 24, 79}, {0x02, 0, 0, 0, 0, 0, 25, 80}}},
        {"clear to end of line",
         [] { screen_clear_to_eol(70, 5); },
         {},
         {{0x06, 0, 0x4F, 0, 5, 70, 5, 79}}},
        {"clear span", [] { screen_clear_span(10, 6, 5); }, {}, {{0x06, 0, 0x4F, 0, 6, 10, 6, 14}}},
        {"scroll up", [] { screen_scroll_up(5, 5, 10, 4); }, {}, {{0x06, 1, 0x4F, 0, 5, 5, 8, 14}}},
        {"scroll down",
         [] { screen_scroll_down(5, 5, 10, 4); },
         {},
         {{0x07, 1, 0x4F, 0, 5, 5, 8, 14}}},
        {"set cursor",
         [] { screen_set_cursor(9, 4); },
         {{0x02, 0, 0, 0, 0, 0, 4, 9}},
         {{0x02, 0, 0, 0, 0, 0, 4, 9}}},
        {"beep", [] { beep(); }, {{0x0E, 7, 0, 7, 0, 0, 0, 0}}, {{0x0E, 7, 0, 7, 0, 0, 0, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(screen_init(direct(), SCREEN_KEEP_MODE, SCREEN_KEEP_FONT), 1);
        screen_set_colors(15, 4);
        // Attached after init and the colour change so that only the operation's own calls are
        // logged.
        BiosLog::attach(pc_.machine());
        c.run();
        const std::vector<Call> &want = direct() ? c.direct : c.bios;
        ASSERT_EQ(BiosLog::calls.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            const Registers &r = BiosLog::calls[i];
            const Call &w = want[i];
            EXPECT_EQ(r.ah, w.ah) << "call " << i;
            EXPECT_EQ(r.al, w.al) << "call " << i;
            EXPECT_EQ(r.bh, w.bh) << "call " << i;
            EXPECT_EQ(r.bl, w.bl) << "call " << i;
            if (w.ah == 0x0E)
                continue; // teletype uses no window or count
            EXPECT_EQ(r.ch, w.ch) << "call " << i;
            EXPECT_EQ(r.cl, w.cl) << "call " << i;
            EXPECT_EQ(r.dh, w.dh) << "call " << i;
            EXPECT_EQ(r.dl, w.dl) << "call " << i;
        }
    }
}

TEST_P(ScreenForms, OnlyTheBiosFormMovesTheCursorToTheCellWritten) {
    ASSERT_EQ(screen_init(direct(), SCREEN_KEEP_MODE, SCREEN_KEEP_FONT), 1);
    // In BIOS form the cursor is moved to each cell before it is written, and 09h does not advance
    // it, so "abc" from column 10 leaves it at 12, on the last letter. In direct form it stays
    // where init parked it.
    screen_put_string(10, 6, "abc");
    if (direct()) {
        EXPECT_EQ(pc_.cursor().x, 80);
        EXPECT_EQ(pc_.cursor().y, 25);
    } else {
        EXPECT_EQ(pc_.cursor().x, 12);
        EXPECT_EQ(pc_.cursor().y, 6);
    }
}

TEST_P(ScreenForms, BeepRingsWithoutWriting) {
    ASSERT_EQ(screen_init(direct(), SCREEN_KEEP_MODE, SCREEN_KEEP_FONT), 1);
    beep();
    EXPECT_EQ(pc_.beeps(), 1);
    for (int x = 0; x < 80; ++x)
        ASSERT_TRUE(same(pc_.cell(x, 24), {0x20, 0x07}));
    EXPECT_EQ(pc_.cursor().x, 80);
}

TEST_P(ScreenForms, RestoreKeepsTheModeUnlessTheDisplayChanged) {
    struct Case {
        const char *name;
        int columns, rows;
        bool colour;
        int rows_byte, font;
        int mode_now; // set behind the screen's back after init (a game ran), -1: none
        bool mode_set_again;
        int rows_after;
    };
    // Asking for the 8x8 font on a 50-row display leaves 50 rows, yet restore still sets the mode
    // and ends with 25. In the last case the mode moves from 3 to 2 after init, and restore must
    // bring back 3.
    const Case cases[] = {
        {"80x25 colour", 80, 25, true, -1, -1, -1, false, 25},
        {"monochrome, rows byte 0", 80, 25, false, 0, -1, -1, true, 25},
        {"font changed the rows", 80, 50, true, -1, 0, -1, true, 25},
        {"mode changed since", 80, 25, true, -1, -1, 2, true, 25},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pc_.set_display(c.columns, c.rows, c.colour);
        if (c.rows_byte >= 0)
            pokeb(0x40, 0x84, uint8_t(c.rows_byte));
        ASSERT_EQ(screen_init(direct(), SCREEN_KEEP_MODE, c.font), 1);
        if (c.mode_now >= 0) {
            // Zeroed registers leave AH at 00h, the set-mode function. Calling the BIOS directly
            // leaves the screen code unaware of the change.
            Registers set_mode{};
            set_mode.al = uint8_t(c.mode_now);
            int86(0x10, set_mode);
        }
        int rows = screen_rows();
        screen_set_colors(14, 2);
        screen_fill(0, 0, 80, rows);
        screen_put_string(5, 5, "kept");
        // Also clears what the hook, still in place from an earlier case, logged of this case's
        // init and mode change.
        BiosLog::attach(pc_.machine());

        EXPECT_EQ(screen_restore(), 1);

        EXPECT_EQ(BiosLog::mode_sets(), c.mode_set_again ? 1 : 0);
        EXPECT_EQ(pc_.video_mode(), c.colour ? 3 : 7);
        // The BIOS keeps the row count less one at 0040:0084.
        EXPECT_EQ(peekb(0x40, 0x84) + 1, c.rows_after);
        // A mode set clears the display, so nothing written before survives. Without one, restore
        // blanks the bottom row in 07h and puts the cursor at its start, while the text above
        // stays.
        if (c.mode_set_again) {
            for (int y = 0; y < c.rows_after; ++y)
                EXPECT_EQ(pc_.row_text(y), std::string(80, ' '));
            continue;
        }
        EXPECT_EQ(pc_.row_text(5, 5, 4), "kept");
        EXPECT_EQ(pc_.cell(0, 0).attr, 0x2E);
        for (int x = 0; x < 80; ++x)
            ASSERT_TRUE(same(pc_.cell(x, 24), {0x20, 0x07})) << x;
        EXPECT_EQ(pc_.cursor().x, 0);
        EXPECT_EQ(pc_.cursor().y, 24);
    }
}

// A cell past the screen's edge is dropped in both forms, never wrapped onto the next row or
// written to memory the screen does not show.
TEST_P(ScreenForms, CellsOffTheScreenAreDropped) {
    pc_.set_display(60, 20);
    ASSERT_EQ(screen_init(direct(), SCREEN_KEEP_MODE, SCREEN_KEEP_FONT), 1);
    fill_memory_with_junk(pc_);
    uint8_t *mem = pc_.machine().memory();
    // The junk ends at BFFFFh and this byte lies at C7FFEh, so it needs a mark of its own.
    mem[kColourMemory + 0xFFFE] = 'Z'; // where (-1, 0) would wrap to inside the segment
    screen_set_colors(15, 1);
    screen_put_string(55, 3, "0123456789"); // runs five cells past the right edge
    screen_put_char(-1, 0, 'Y');
    screen_put_char(0, 20, 'X');
    screen_fill(58, 19, 10, 5);
    EXPECT_EQ(pc_.row_text(3, 55, 5), "01234");
    // A wrap would show here: column 60 of row 3 has the offset of column 0 of row 4.
    EXPECT_EQ(pc_.row_text(4, 0, 5), "ZZZZZ") << "nothing wrapped onto the next row";
    EXPECT_EQ(pc_.row_text(19, 58, 2), "  ");
    EXPECT_EQ(mem[kColourMemory + 0xFFFE], 'Z');
    EXPECT_EQ(mem[kColourMemory + 2 * 60 * 20], 'Z');
}

} // namespace
