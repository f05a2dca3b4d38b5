/*
 * Draws PC text pages in video memory, lets the renderer turn them into terminal output, and
 * checks what a terminal emulator then shows. Cells reach memory through pokeb() and the cursor
 * through int86(); neither takes a machine argument, so each test that draws builds its TestPc
 * first. render() takes one frame from the renderer and feeds it to a vt::Screen, whose cells,
 * colours and cursor the tests read back. The renderer sends only what changed since its last
 * frame, so a renderer and its screen must stay paired and see every frame in order. The last two
 * tests need no machine: they check how terminal settings are chosen from environment values.
 */
#include "pc/host/terminal/cp437.h"
#include "pc/host/terminal/terminal_renderer.h"
#include "pc/host/terminal/vt_screen.h"
#include "pc/test/test_pc.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using pc::ColourDepth;

// What the terminal must show for a VGA colour, written out independently of the renderer.
constexpr int kRgb[16][3] = {
    {0, 0, 0},     {0, 0, 170},     {0, 170, 0},    {0, 170, 170},   {170, 0, 0},   {170, 0, 170},
    {170, 85, 0},  {170, 170, 170}, {85, 85, 85},   {85, 85, 255},   {85, 255, 85}, {85, 255, 255},
    {255, 85, 85}, {255, 85, 255},  {255, 255, 85}, {255, 255, 255},
};
// The two orders differ by swapping bit 0 and bit 2, since VGA has blue in bit 0 and red in bit 2
// and ANSI has them the other way round. Cyan, 3 or binary 011, becomes 110, which is 6; green and
// the colours with both bits equal stay put.
constexpr int kAnsiOfVga[8] = {0, 4, 2, 6, 1, 5, 3, 7}; // blue is ANSI 4, red is ANSI 1
// The 256-colour palette's entries nearest to the VGA colours (the cube's levels are 0, 95, 135,
// 175, 215, 255; the greys 8 + 10n): blue 19 is #0000AF, brown 130 is #AF5F00, light grey 248
// is #A8A8A8.
constexpr int k256OfVga[16] = {16,  19, 34, 37, 124, 127, 130, 248,
                               240, 63, 83, 87, 203, 207, 227, 231};

// Gives a failure trace a readable name. The switch has no default, so a compiler can warn when a
// new depth is not handled, and the final return covers a value that is no enumerator.
const char *depth_name(ColourDepth d) {
    switch (d) {
    case ColourDepth::TrueColour:
        return "24-bit";
    case ColourDepth::Ansi256:
        return "256 colours";
    case ColourDepth::Ansi16:
        return "16 colours";
    case ColourDepth::Ansi8:
        return "8 colours";
    case ColourDepth::None:
        return "no colour";
    }
    return "?";
}

// Writes one cell of a colour text page, the character at the even offset and its attribute in the
// byte after it. Column 10 of row 3 is at 2 * (3 * 80 + 10) = 500, with the attribute at 501. The
// columns argument is the width of the page, not of the terminal.
void put(int x, int y, uint8_t ch, uint8_t attr, int columns = 80) {
    pokeb(0xB800, uint16_t(2 * (y * columns + x)), ch);
    pokeb(0xB800, uint16_t(2 * (y * columns + x) + 1), attr);
}

// A frame as the terminal gets it once taken: autowrap is off.
void render(pc::TerminalRenderer &r, pc::TestPc &pc, vt::Screen &screen,
            std::string *bytes = nullptr) {
    // A new string for each frame, so a caller's bytes are replaced and not added to. That lets a
    // test measure the latest frame alone.
    std::string out;
    r.frame(pc.video(), out);
    screen.feed(out);
    if (bytes != nullptr)
        *bytes = out;
}

// Compares one colour with what the given depth can express. The vga argument must be 0 to 15, and
// callers pass a background as 0 to 7 because attribute bit 7 means blink. Bright red, 12, is
// index 203 at 256 colours, 1 + 8 = 9 at 16 colours and plain 1 at 8 colours. A failed ASSERT
// leaves only this helper; the calling test goes on.
void expect_colour(const vt::Colour &got, int vga, ColourDepth depth, bool background) {
    switch (depth) {
    case ColourDepth::TrueColour:
        ASSERT_TRUE(got.rgb);
        EXPECT_EQ(got.r, kRgb[vga][0]);
        EXPECT_EQ(got.g, kRgb[vga][1]);
        EXPECT_EQ(got.b, kRgb[vga][2]);
        break;
    case ColourDepth::Ansi256:
        ASSERT_FALSE(got.rgb);
        EXPECT_EQ(got.index, k256OfVga[background ? vga & 7 : vga]);
        break;
    case ColourDepth::Ansi16:
        ASSERT_FALSE(got.rgb);
        EXPECT_EQ(got.index, kAnsiOfVga[vga & 7] + (background ? 0 : (vga & 8)));
        break;
    // Eight colours have no index for a bright one, so bit 3 is dropped here; the caller looks for
    // it in the bold flag.
    default:
        ASSERT_FALSE(got.rgb);
        EXPECT_EQ(got.index, kAnsiOfVga[vga & 7]);
        break;
    }
}

TEST(TerminalRenderer, EveryCellReadsBackInEachColourDepth) {
    for (ColourDepth depth :
         {ColourDepth::TrueColour, ColourDepth::Ansi256, ColourDepth::Ansi16, ColourDepth::Ansi8}) {
        SCOPED_TRACE(depth_name(depth));
        pc::TestPc pc;
        // Every character and every attribute, the last cell of the last row included.
        for (int y = 0; y < 25; ++y)
            for (int x = 0; x < 80; ++x)
                put(x, y, uint8_t(y * 80 + x), uint8_t(x * 7 + y * 13));
        pc::TerminalRenderer r;
        r.set_size(80, 25);
        r.set_depth(depth);
        vt::Screen screen(80, 25);
        // Autowrap off: otherwise text at the right edge could wrap, and from the last row that
        // would scroll the whole picture up.
        screen.feed("\x1b[?7l");
        render(r, pc, screen);
        for (int y = 0; y < 25; ++y)
            for (int x = 0; x < 80; ++x) {
                SCOPED_TRACE("cell " + std::to_string(x) + "," + std::to_string(y));
                // Must be the same formulas as in the filling loop. For cell 79,24 the character
                // is 1999 mod 256 = CFh and the attribute 865 mod 256 = 61h: blue on brown, no
                // blink.
                uint8_t ch = uint8_t(y * 80 + x), attr = uint8_t(x * 7 + y * 13);
                vt::Cell c = screen.cell(x, y);
                ASSERT_EQ(c.ch, pc::cp437_code_point(ch));
                expect_colour(c.fg, attr & 0x0F, depth, false);
                expect_colour(c.bg, (attr >> 4) & 0x07, depth, true);
                EXPECT_EQ(c.blink, (attr & 0x80) != 0);
                // Bold stands in for brightness at 8 colours only. At the other depths the colour
                // itself is already the bright one, and bold as well would be a second, unwanted
                // change.
                EXPECT_EQ(c.bold, depth == ColourDepth::Ansi8 && (attr & 0x08) != 0);
                EXPECT_FALSE(c.reverse);
            }
        EXPECT_TRUE(screen.cursor_visible()) << "the boot cursor, at 0,0";
        EXPECT_EQ(screen.cursor_x(), 0);
        EXPECT_EQ(screen.cursor_y(), 0);
    }
}

TEST(TerminalRenderer, ControlRangeAndLineCharactersHaveTheirGlyphs) {
    struct Case {
        uint8_t ch;
        uint32_t code_point;
    } cases[] = {
        {0, ' '},      {1, 0x263A},   {7, 0x2022},   {16, 0x25BA},  {17, 0x25C4},
        {24, 0x2191},  {25, 0x2193},  {26, 0x2192},  {27, 0x2190},  {127, 0x2302},
        {176, 0x2591}, {179, 0x2502}, {196, 0x2500}, {201, 0x2554}, {205, 0x2550},
        {219, 0x2588}, {224, 0x03B1}, {254, 0x25A0}, {255, 0x00A0}, {'A', 'A'},
    };
    pc::TestPc pc;
    // The case index doubles as the column, so the table must not outgrow one row of 80.
    for (size_t i = 0; i < std::size(cases); ++i)
        put(int(i), 0, cases[i].ch, 0x1F);
    pc::TerminalRenderer r;
    vt::Screen screen(80, 25);
    screen.feed("\x1b[?7l");
    render(r, pc, screen);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(screen.cell(int(i), 0).ch, cases[i].code_point) << int(cases[i].ch);
    // Each of the 256 bytes has a glyph of its own; only 0 shows as the space does.
    for (int a = 0; a < 256; ++a)
        for (int b = a + 1; b < 256; ++b) {
            // Starting b at a + 1 visits each pair once. Byte 255 still differs from the space
            // because it maps to the no-break space, 00A0h.
            bool same = pc::cp437_code_point(uint8_t(a)) == pc::cp437_code_point(uint8_t(b));
            EXPECT_EQ(same, a == 0 && b == ' ') << a << " and " << b;
        }
}

// In mode 7 an attribute selects effects, not colours: 01h underlines, 08h adds bold, 80h adds
// blink, 70h reverses and 00h hides the character. So 09h is both bold and underlined, and the X
// under 00h must reach the terminal as a space.
TEST(TerminalRenderer, MonochromeAttributesAsTheMonochromeAdapterShowsThem) {
    struct Case {
        uint8_t attr;
        bool bold, underline, blink, reverse, blank;
    } cases[] = {
        {0x07, false, false, false, false, false}, {0x0F, true, false, false, false, false},
        {0x70, false, false, false, true, false},  {0x01, false, true, false, false, false},
        {0x09, true, true, false, false, false},   {0x87, false, false, true, false, false},
        {0x00, false, false, false, false, true},  {0x78, true, false, false, true, false},
    };
    pc::TestPc pc;
    // Switches the machine to the monochrome display, whose page is at segment B000h. The put()
    // helper writes to B800h, so the cells are poked directly below.
    pc.set_display(80, 25, false);
    for (size_t i = 0; i < std::size(cases); ++i) {
        pokeb(0xB000, uint16_t(2 * i), 'X');
        pokeb(0xB000, uint16_t(2 * i + 1), cases[i].attr);
    }
    // The two extremes of depth must give the same result, as a monochrome page has no colours to
    // send even where the terminal has them all.
    for (ColourDepth depth : {ColourDepth::None, ColourDepth::TrueColour}) {
        SCOPED_TRACE(depth_name(depth));
        pc::TerminalRenderer r;
        r.set_depth(depth);
        vt::Screen screen(80, 25);
        render(r, pc, screen);
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE("attribute " + std::to_string(cases[i].attr));
            vt::Cell c = screen.cell(int(i), 0);
            EXPECT_EQ(c.ch, cases[i].blank ? uint32_t(' ') : uint32_t('X'));
            EXPECT_EQ(c.bold, cases[i].bold);
            EXPECT_EQ(c.underline, cases[i].underline);
            EXPECT_EQ(c.blink, cases[i].blink);
            EXPECT_EQ(c.reverse, cases[i].reverse);
            EXPECT_TRUE(c.fg.is_default && c.bg.is_default) << "no colours in mode 7";
        }
    }
}

TEST(TerminalRenderer, OnlyChangesAreSentAndTheScreenStaysRight) {
    pc::TestPc pc;
    for (int x = 0; x < 80; ++x)
        put(x, 3, uint8_t('a' + x % 26), 0x1F);
    pc::TerminalRenderer r;
    r.set_depth(ColourDepth::TrueColour);
    vt::Screen screen(80, 25);
    screen.feed("\x1b[?7l");
    std::string bytes;
    render(r, pc, screen, &bytes);
    // The first frame paints everything; this second one overwrites bytes and must leave it empty.
    render(r, pc, screen, &bytes);
    EXPECT_EQ(bytes, "") << "nothing changed, nothing sent";

    put(10, 3, 'Z', 0x4F);
    put(79, 24, '#', 0x70); // the bottom right cell
    render(r, pc, screen, &bytes);
    // A full page is 2000 characters before any escape sequences, so this limit fails if more than
    // the two cells and their positioning and colours is sent.
    EXPECT_LT(bytes.size(), 120u);
    EXPECT_EQ(screen.cell(10, 3).ch, uint32_t('Z'));
    expect_colour(screen.cell(10, 3).bg, 4, ColourDepth::TrueColour, true);
    // The neighbour was not sent again, so it must keep its own character, 'a' + 11, and its blue
    // background beside the new red cell.
    EXPECT_EQ(screen.cell(11, 3).ch, uint32_t('l'));
    expect_colour(screen.cell(11, 3).bg, 1, ColourDepth::TrueColour, true);
    EXPECT_EQ(screen.cell(79, 24).ch, uint32_t('#'));
    EXPECT_EQ(screen.cell(0, 0).ch, uint32_t(' ')) << "the terminal did not scroll";
    EXPECT_EQ(screen.cell(0, 3).ch, uint32_t('a'));

    // The page itself has not changed, so without this call the next frame would be empty and the
    // garbage would stay on the terminal.
    r.invalidate(); // e.g. after a child program drew on the terminal
    screen.feed("garbage\r\n");
    render(r, pc, screen, &bytes);
    EXPECT_EQ(screen.cell(0, 0).ch, uint32_t(' '));
    EXPECT_EQ(screen.cell(0, 3).ch, uint32_t('a'));
}

// Programs often hide the cursor by moving it off the page instead of changing its shape. Being
// outside in one direction is enough: 0,25 and 80,0 are hidden as 80,25 is, while 79,24 is the
// last visible place.
TEST(TerminalRenderer, CursorShownOnlyInsideTheScreen) {
    struct Case {
        int x, y;
        bool visible;
    } cases[] = {{5, 7, true}, {79, 24, true}, {80, 25, false}, {0, 25, false}, {80, 0, false}};
    pc::TestPc pc;
    pc::TerminalRenderer r;
    vt::Screen screen(80, 25);
    screen.feed("\x1b[?7l");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        Registers regs{};
        regs.ah = 0x02;
        regs.dh = uint8_t(c.y);
        regs.dl = uint8_t(c.x);
        int86(0x10, regs);
        render(r, pc, screen);
        EXPECT_EQ(screen.cursor_visible(), c.visible);
        // A hidden cursor has no position worth checking, so the coordinates are compared only
        // when it shows.
        if (c.visible) {
            EXPECT_EQ(screen.cursor_x(), c.x);
            EXPECT_EQ(screen.cursor_y(), c.y);
        }
    }
    Registers regs{};
    regs.ah = 0x01;
    regs.ch = 0x20; // the cursor shape switched off
    regs.dh = 3;
    int86(0x10, regs);
    render(r, pc, screen);
    EXPECT_FALSE(screen.cursor_visible());
}

// Places the cursor with BIOS function 02h, then sets its shape with function 01h. A start line
// with bit 5 set, 20h, switches the cursor off; 06h to 07h is the usual underline. Callers pass
// 80,25 with shown false to have it off the page as well.
void set_cursor(int x, int y, bool shown = true) {
    Registers regs{};
    regs.ah = 0x02;
    regs.dh = uint8_t(y);
    regs.dl = uint8_t(x);
    int86(0x10, regs);
    regs = Registers{};
    regs.ah = 0x01;
    regs.ch = shown ? 0x06 : 0x20;
    regs.cl = 0x07;
    int86(0x10, regs);
}

// A page whose every cell can be told from the others.
uint8_t pattern_ch(int x, int y) {
    // The range is '!' to 'z', which leaves out the space, so page cells never look like the blank
    // surround. Each row starts 3 further on, so a picture shifted by one row or column does not
    // match. Cell 5,7 gives '!' + 26, a semicolon.
    return uint8_t('!' + (x + 3 * y) % 90);
}
// The background runs from 1 to 7, never black, and changes with each row; the foreground is the
// column's group of ten. The largest value is 77h, so blink is never set. Cell 79,24 gives 47h.
uint8_t pattern_attr(int x, int y) {
    return uint8_t(0x10 * (1 + y % 7) + x / 10);
}

// What the terminal shows is the page seen through a window at the renderer's origin, with
// black where the page does not reach: no cell left over from an earlier size or origin.
void expect_window(const pc::TerminalRenderer &r, const vt::Screen &screen, int columns, int rows) {
    // Needs a renderer set to 24-bit colour and a page that holds the pattern again, since each
    // cell is checked against the formulas and not against video memory.
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            // terminal_x(0) and terminal_y(0) tell where the page's first cell lies on the
            // terminal, and are negative when the window has moved into the page. With an origin
            // of 10, terminal column 15 is page column 5; with -20, terminal column 0 is page
            // column 20.
            int px = x - r.terminal_x(0), py = y - r.terminal_y(0);
            vt::Cell c = screen.cell(x, y);
            if (px >= 0 && py >= 0 && px < 80 && py < 25) {
                ASSERT_EQ(c.ch, uint32_t(pattern_ch(px, py))) << x << "," << y;
                expect_colour(c.bg, pattern_attr(px, py) >> 4, ColourDepth::TrueColour, true);
            } else {
                ASSERT_EQ(c.ch, uint32_t(' ')) << x << "," << y;
                // Asks for an explicit RGB black. The terminal's default background would not
                // pass, as it may be some other colour.
                ASSERT_TRUE(c.bg.rgb && c.bg.r == 0 && c.bg.g == 0 && c.bg.b == 0)
                    << "black around the page, at " << x << "," << y;
            }
        }
}

void paint_pattern() {
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 80; ++x)
            put(x, y, pattern_ch(x, y), pattern_attr(x, y));
}

// A larger terminal shows the page at its top, centred across, on black.
TEST(TerminalRenderer, LargerTerminalShowsThePageAtTheTopCentredOnBlack) {
    pc::TestPc pc;
    paint_pattern();
    set_cursor(5, 7);
    pc::TerminalRenderer r;
    r.set_depth(ColourDepth::TrueColour);
    r.set_size(100, 40);
    vt::Screen screen(100, 40);
    screen.feed("\x1b[?7l");
    render(r, pc, screen);
    // Centring leaves (100 - 80) / 2 = 10 columns on the left, so the cursor set at column 5 must
    // appear at 15 below. Nothing is added above, so its row stays 7.
    EXPECT_EQ(r.terminal_x(0), 10);
    EXPECT_EQ(r.terminal_y(0), 0);
    expect_window(r, screen, 100, 40);
    EXPECT_TRUE(screen.cursor_visible());
    EXPECT_EQ(screen.cursor_x(), 15);
    EXPECT_EQ(screen.cursor_y(), 7);
}

// A smaller terminal follows what the program does: what it just drew, the cursor first.
TEST(TerminalRenderer, SmallerTerminalFollowsTheChangesAndTheCursor) {
    // The steps run in order on one renderer, so each starts from the window the previous one
    // left. The fourth draws at 79,24 but wants 3,1 in view: a shown cursor wins over a drawn cell
    // that does not fit beside it.
    struct Step {
        const char *what;
        int x, y;         // a cell drawn (-1: none)
        int cx, cy;       // the cursor (-1: hidden)
        int see_x, see_y; // a cell that must be in view
    } steps[] = {
        {"a whole new screen: its top row, up to the right edge", -1, -1, -1, -1, 79, 0},
        {"a cell drawn at the bottom right", 78, 24, -1, -1, 78, 24},
        {"the cursor shown at the top", -1, -1, 3, 1, 3, 1},
        {"a cell drawn far from the shown cursor", 79, 24, 3, 1, 3, 1},
        {"a change that fits moves the least", 70, 12, -1, -1, 70, 12},
    };
    // The sizes clip the page in rows only, then in both directions by a lot, then in both with
    // just one row missing.
    for (auto [columns, rows] : {std::pair{80, 23}, std::pair{60, 10}, std::pair{70, 24}}) {
        SCOPED_TRACE(std::to_string(columns) + " x " + std::to_string(rows));
        pc::TestPc pc;
        paint_pattern();
        pc::TerminalRenderer r;
        r.set_depth(ColourDepth::TrueColour);
        r.set_size(columns, rows);
        vt::Screen screen(columns, rows);
        screen.feed("\x1b[?7l");
        for (const Step &s : steps) {
            SCOPED_TRACE(s.what);
            if (s.x >= 0) {
                put(s.x, s.y, 'X', pattern_attr(s.x, s.y));
                put(s.x, s.y, pattern_ch(s.x, s.y), pattern_attr(s.x, s.y));
            }
            // A negative column in the step means no cursor, which is both moved off the page and
            // switched off.
            set_cursor(s.cx < 0 ? 80 : s.cx, s.cy < 0 ? 25 : s.cy, s.cx >= 0);
            // Two frames are needed. The first sees the cell turn into an X, which gives the
            // window a change to follow; the second restores the pattern, so that expect_window()
            // can compare the whole page.
            if (s.x >= 0) { // drawn since the last frame, so seen changing
                put(s.x, s.y, 'X', pattern_attr(s.x, s.y));
                render(r, pc, screen);
                put(s.x, s.y, pattern_ch(s.x, s.y), pattern_attr(s.x, s.y));
            }
            render(r, pc, screen);
            int tx = r.terminal_x(s.see_x), ty = r.terminal_y(s.see_y);
            // terminal_x() and terminal_y() also give places outside the terminal, so being in
            // view has to be tested against both edges. On 60 columns, page column 79 is visible
            // only if the window starts at column 20 or later.
            EXPECT_TRUE(tx >= 0 && tx < columns && ty >= 0 && ty < rows)
                << s.see_x << "," << s.see_y << " is at " << tx << "," << ty;
            expect_window(r, screen, columns, rows);
            EXPECT_EQ(screen.cursor_visible(), s.cx >= 0);
            if (s.cx >= 0) {
                EXPECT_EQ(screen.cursor_x(), r.terminal_x(s.cx));
                EXPECT_EQ(screen.cursor_y(), r.terminal_y(s.cy));
            }
        }
    }
}

// A box opened over a cleared screen is what the window shows, whole if it fits: the clearing
// around it is no drawing. Larger than the window, the box is seen around the cursor.
TEST(TerminalRenderer, AnOpenedBoxIsShownWholeOrAroundTheCursor) {
    // The first box fits with room to spare, the second is exactly as high as the 10-row window,
    // and the third is twice that height. All three fit the 60 columns.
    struct Case {
        int left, top, width, height, cursor_row;
    } cases[] = {{13, 9, 55, 7, 10}, {10, 3, 26, 10, 4}, {20, 2, 30, 20, 12}};
    for (const Case &b : cases) {
        SCOPED_TRACE("a box of " + std::to_string(b.width) + " x " + std::to_string(b.height));
        pc::TestPc pc;
        paint_pattern();
        pc::TerminalRenderer r;
        r.set_depth(ColourDepth::TrueColour);
        r.set_size(60, 10);
        vt::Screen screen(60, 10);
        screen.feed("\x1b[?7l");
        // This frame sets the state that the box is compared with. The cursor is hidden so that it
        // does not pull the window anywhere beforehand.
        set_cursor(80, 25, false);
        render(r, pc, screen);
        // The cleared area is 80 x 21, larger than the window both ways. If its blanks counted as
        // drawing, the window would have no reason to settle on the box.
        for (int y = 2; y < 23; ++y)
            for (int x = 0; x < 80; ++x)
                put(x, y, ' ', 0x1F);
        for (int y = b.top; y < b.top + b.height; ++y)
            for (int x = b.left; x < b.left + b.width; ++x)
                put(x, y, y == b.top || y == b.top + b.height - 1 ? 205 : 'e', 0x70);
        set_cursor(b.left + 1, b.cursor_row);
        render(r, pc, screen);
        int left = r.terminal_x(b.left), top = r.terminal_y(b.top);
        EXPECT_GE(left, 0);
        EXPECT_LE(left + b.width, 60);
        if (b.height <= 10) {
            EXPECT_GE(top, 0);
            EXPECT_LE(top + b.height, 10);
        } else {
            // Row 12 can be at terminal row 3 to 6 only if the window starts between page rows 6
            // and 9. The range leaves the exact choice of middle to the renderer.
            int cursor = r.terminal_y(b.cursor_row);
            EXPECT_TRUE(cursor >= 3 && cursor <= 6)
                << "the cursor in the middle, not at " << cursor;
        }
        EXPECT_TRUE(screen.cursor_visible());
    }
}

// Any resize shows the right picture at the next frame; below 60 x 10 a one-line notice.
TEST(TerminalRenderer, ResizesRedrawTheWindowAndTooSmallGetsANotice) {
    pc::TestPc pc;
    paint_pattern();
    set_cursor(40, 20);
    pc::TerminalRenderer r;
    r.set_depth(ColourDepth::TrueColour);
    vt::Screen screen(80, 25);
    screen.feed("\x1b[?7l");
    // One renderer and one screen go through all the sizes, so each picture is drawn over the last
    // and leftovers would show. 50 x 8 is too small both ways, while 59 x 30 fails by a single
    // column.
    struct Size {
        int columns, rows;
    } sizes[] = {{80, 25}, {60, 10}, {100, 40}, {50, 8}, {80, 23}, {59, 30}, {132, 50}, {80, 25}};
    for (const Size &z : sizes) {
        SCOPED_TRACE(std::to_string(z.columns) + " x " + std::to_string(z.rows));
        // The emulator and the renderer must both know the new size before the frame is taken, or
        // the output would be laid out for a different screen.
        screen.resize(z.columns, z.rows);
        r.set_size(z.columns, z.rows);
        render(r, pc, screen);
        if (z.columns < 60 || z.rows < 10) {
            std::string line;
            for (int x = 0; x < z.columns; ++x)
                line += char(screen.cell(x, 0).ch);
            // The notice is 43 characters long and the rest of its row must be blank: 7 spaces at
            // 50 columns, 16 at 59. A terminal narrower than 43 would get it cut off.
            EXPECT_EQ(line, std::string("vtxlink needs a terminal of 60 x 10 or more")
                                    .substr(0, size_t(z.columns)) +
                                std::string(size_t(std::max(0, z.columns - 43)), ' '));
            for (int y = 1; y < z.rows; ++y)
                for (int x = 0; x < z.columns; ++x)
                    ASSERT_EQ(screen.cell(x, y).ch, uint32_t(' ')) << x << "," << y;
            // The page is not on view, so its cursor has no place on the terminal.
            EXPECT_FALSE(screen.cursor_visible());
            continue;
        }
        expect_window(r, screen, z.columns, z.rows);
        EXPECT_TRUE(screen.cursor_visible());
        // The cursor moves with the page. At 100 columns the page starts at column 10, so page
        // column 40 is expected at 50.
        EXPECT_EQ(screen.cursor_x(), r.terminal_x(40));
        EXPECT_EQ(screen.cursor_y(), r.terminal_y(20));
    }
}

// Under a locale that is not UTF-8 only printable ASCII (or ISO 8859-1's own letters) and
// escape sequences go out: never a byte from 80h to 9Fh, which 8-bit terminals take as C1.
TEST(TerminalRenderer, EightBitCharsetsGetNearestCharactersAndNoC1Byte) {
    struct Case {
        const char *name;
        pc::Charset charset;
    } charsets[] = {{"ASCII", pc::Charset::Ascii}, {"ISO 8859-1", pc::Charset::Latin1}};
    struct Glyph {
        uint8_t ch;
        char ascii;
    } glyphs[] = {{201, '+'}, {205, '='}, {187, '+'}, {186, '|'}, {196, '-'}, {179, '|'},
                  {218, '+'}, {219, '#'}, {176, '#'}, {254, '#'}, {16, '>'},  {17, '<'},
                  {24, '^'},  {25, 'v'},  {26, '>'},  {27, '<'},  {0, ' '},   {'A', 'A'}};
    for (const Case &c : charsets) {
        SCOPED_TRACE(c.name);
        pc::TestPc pc;
        for (int y = 0; y < 25; ++y)
            for (int x = 0; x < 80; ++x)
                put(x, y, uint8_t(y * 80 + x), 0x1F);
        pc::TerminalRenderer r;
        r.set_charset(c.charset);
        // Asks for the cursor shape sequence too, so that the byte checks below cover it.
        r.set_cursor_style(true);
        std::string bytes;
        // Takes the frame directly instead of through render(), because the bytes must be
        // converted before the emulator, which is fed UTF-8, can read them.
        r.frame(pc.video(), bytes);
        // An 8-bit terminal shows a byte from A0h up as that Latin-1 character.
        std::string as_utf8 = "\x1b[?7l";
        for (char b : bytes)
            if (uint8_t(b) >= 0xA0) {
                // Two bytes are enough up to FFh. E9h gives C0h | 3 = C3h and 80h | 29h = A9h, the
                // UTF-8 form of é.
                as_utf8 += char(0xC0 | uint8_t(b) >> 6);
                as_utf8 += char(0x80 | (uint8_t(b) & 0x3F));
            } else {
                as_utf8 += b;
            }
        vt::Screen screen(80, 25);
        screen.feed(as_utf8);
        for (size_t i = 0; i < bytes.size(); ++i) {
            uint8_t b = uint8_t(bytes[i]);
            ASSERT_FALSE(b >= 0x80 && b <= 0x9F) << "C1 byte " << int(b) << " at " << i;
            // Escape, carriage return and line feed are the only controls let through. A raw
            // character such as 07h from the page would act on the terminal instead of showing a
            // glyph.
            ASSERT_FALSE(b < 0x20 && b != 0x1B && b != '\r' && b != '\n')
                << "control " << int(b) << " at " << i;
            if (c.charset == pc::Charset::Ascii) {
                ASSERT_LT(b, 0x80) << "at " << i;
            }
        }
        // The page was filled in byte order, so its first 256 cells hold each character once, with
        // n at column n % 80 of row n / 80. Character 201 is at 41,2.
        for (int n = 0; n < 256; ++n) {
            uint32_t got = screen.cell(n % 80, n / 80).ch;
            uint32_t glyph = pc::cp437_code_point(uint8_t(n));
            // ISO 8859-1 has the same numbers as Unicode from A0h to FFh, so these glyphs must
            // survive unchanged. Everything else falls back to the ASCII substitute.
            if (c.charset == pc::Charset::Latin1 && glyph >= 0xA0 && glyph <= 0xFF) {
                EXPECT_EQ(got, glyph) << n;
            } else {
                // Going through uint8_t keeps a char that is negative from widening into a huge
                // code point.
                EXPECT_EQ(got, uint32_t(uint8_t(pc::cp437_ascii(uint8_t(n))))) << n;
            }
        }
        // Spells out some substitutes, so the result does not rest on cp437_ascii() agreeing with
        // itself. None of these glyphs is an ISO 8859-1 letter, so one table serves both charsets.
        for (const Glyph &g : glyphs)
            EXPECT_EQ(screen.cell(g.ch % 80, g.ch / 80).ch, uint32_t(g.ascii)) << int(g.ch);
    }
}

TEST(TerminalRenderer, CursorIsAnUnderlineWhereTheTerminalTakesIt) {
    for (bool style : {true, false}) {
        pc::TestPc pc;
        set_cursor(3, 4);
        pc::TerminalRenderer r;
        r.set_cursor_style(style);
        vt::Screen screen(80, 25);
        std::string bytes;
        render(r, pc, screen, &bytes);
        EXPECT_EQ(screen.cursor_underline(), style);
        // DECSCUSR ends in a space and a q, which is what the search looks for. A terminal that
        // does not know the sequence must not be sent it at all.
        EXPECT_EQ(bytes.find(" q") != std::string::npos, style) << "DECSCUSR only if asked for";
    }
}

TEST(TerminalRenderer, ColourTextOnATerminalWithoutColour) {
    pc::TestPc pc;
    put(0, 0, 'a', 0x1F); // white on blue
    put(1, 0, 'b', 0x07);
    put(2, 0, 'c', 0x70);
    pc::TerminalRenderer r;
    // Without colours, attributes are reduced to bold and reverse: 1Fh has a bright foreground and
    // becomes bold, 07h is plain, and dark text on light, 70h, is reversed.
    r.set_depth(ColourDepth::None);
    vt::Screen screen(80, 25);
    render(r, pc, screen);
    EXPECT_TRUE(screen.cell(0, 0).bold);
    EXPECT_FALSE(screen.cell(0, 0).reverse) << "light text on a dark ground reads as it is";
    EXPECT_FALSE(screen.cell(1, 0).bold);
    EXPECT_TRUE(screen.cell(2, 0).reverse);
    EXPECT_TRUE(screen.cell(0, 0).fg.is_default);
}

// The values are passed in, so the process environment stays untouched. A non-empty NO_COLOR beats
// everything. COLORTERM can raise an xterm or tmux terminal to 24-bit, but it leaves
// screen-256color at 256 colours, linux at 8 and vt100 at none.
TEST(TerminalRenderer, ColourDepthFromTheEnvironment) {
    struct Case {
        const char *term, *colorterm, *no_color;
        ColourDepth depth;
    } cases[] = {
        {"xterm-256color", "truecolor", nullptr, ColourDepth::TrueColour},
        {"tmux-256color", "24bit", nullptr, ColourDepth::TrueColour},
        {"xterm", "truecolor", nullptr, ColourDepth::TrueColour},
        {"xterm-direct", nullptr, nullptr, ColourDepth::TrueColour},
        {"xterm-256color", nullptr, nullptr, ColourDepth::Ansi256},
        {"screen-256color", nullptr, nullptr, ColourDepth::Ansi256},
        {"screen-256color", "truecolor", nullptr, ColourDepth::Ansi256},
        {"xterm", nullptr, nullptr, ColourDepth::Ansi16},
        {"screen", nullptr, nullptr, ColourDepth::Ansi16},
        {"rxvt-unicode", "", nullptr, ColourDepth::Ansi16},
        {"linux", nullptr, nullptr, ColourDepth::Ansi8},
        {"linux", "truecolor", nullptr, ColourDepth::Ansi8}, // never more than TERM says
        {"ansi", nullptr, nullptr, ColourDepth::Ansi8},
        {"vt100", nullptr, nullptr, ColourDepth::None},
        {"vt100", "truecolor", nullptr, ColourDepth::None},
        {"dumb", "truecolor", nullptr, ColourDepth::None},
        {"xterm-mono", nullptr, nullptr, ColourDepth::None},
        {nullptr, nullptr, nullptr, ColourDepth::None},
        {"xterm-256color", "truecolor", "1", ColourDepth::None}, // NO_COLOR
        {"xterm-256color", nullptr, "", ColourDepth::Ansi256},   // set but empty: ignored
    };
    // Null stands for a variable that is not set. It is replaced before printing, because
    // streaming a null char pointer is undefined.
    for (const Case &c : cases)
        EXPECT_EQ(pc::colour_depth_for(c.term, c.colorterm, c.no_color), c.depth)
            << (c.term ? c.term : "(none)") << " " << (c.colorterm ? c.colorterm : "") << " "
            << (c.no_color ? c.no_color : "");
}

// A codeset that is missing or not recognised falls back to ASCII, which other charsets mostly
// share. ISO-8859-15 does too: it differs from ISO-8859-1 in a few places, the euro sign among
// them, so those bytes would show wrongly.
TEST(TerminalRenderer, CharsetAndCursorStyleFromTheEnvironment) {
    struct Case {
        const char *codeset;
        pc::Charset charset;
    } cases[] = {
        {"UTF-8", pc::Charset::Utf8},           {"utf8", pc::Charset::Utf8},
        {"ANSI_X3.4-1968", pc::Charset::Ascii}, {"ISO-8859-1", pc::Charset::Latin1},
        {"ISO-8859-15", pc::Charset::Ascii},    {"KOI8-R", pc::Charset::Ascii},
        {nullptr, pc::Charset::Ascii},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pc::charset_for(c.codeset), c.charset) << (c.codeset ? c.codeset : "(none)");
    EXPECT_TRUE(pc::cursor_style_for("xterm-256color"));
    EXPECT_TRUE(pc::cursor_style_for("tmux-256color"));
    EXPECT_FALSE(pc::cursor_style_for("linux"));
    EXPECT_FALSE(pc::cursor_style_for("vt100"));
    EXPECT_FALSE(pc::cursor_style_for(nullptr));
}

} // namespace
