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
constexpr int kAnsiOfVga[8] = {0, 4, 2, 6, 1, 5, 3, 7}; // blue is ANSI 4, red is ANSI 1

const char *depth_name(ColourDepth d) {
    switch (d) {
    case ColourDepth::TrueColour:
        return "24-bit";
    case ColourDepth::Ansi16:
        return "16 colours";
    case ColourDepth::Ansi8:
        return "8 colours";
    case ColourDepth::None:
        return "no colour";
    }
    return "?";
}

void put(int x, int y, uint8_t ch, uint8_t attr, int columns = 80) {
    pokeb(0xB800, uint16_t(2 * (y * columns + x)), ch);
    pokeb(0xB800, uint16_t(2 * (y * columns + x) + 1), attr);
}

// A frame as the terminal gets it once taken: autowrap is off.
void render(pc::TerminalRenderer &r, pc::TestPc &pc, vt::Screen &screen,
            std::string *bytes = nullptr) {
    std::string out;
    r.frame(pc.video(), out);
    screen.feed(out);
    if (bytes != nullptr)
        *bytes = out;
}

void expect_colour(const vt::Colour &got, int vga, ColourDepth depth, bool background) {
    switch (depth) {
    case ColourDepth::TrueColour:
        ASSERT_TRUE(got.rgb);
        EXPECT_EQ(got.r, kRgb[vga][0]);
        EXPECT_EQ(got.g, kRgb[vga][1]);
        EXPECT_EQ(got.b, kRgb[vga][2]);
        break;
    case ColourDepth::Ansi16:
        ASSERT_FALSE(got.rgb);
        EXPECT_EQ(got.index, kAnsiOfVga[vga & 7] + (background ? 0 : (vga & 8)));
        break;
    default:
        ASSERT_FALSE(got.rgb);
        EXPECT_EQ(got.index, kAnsiOfVga[vga & 7]);
        break;
    }
}

TEST(TerminalRenderer, EveryCellReadsBackInEachColourDepth) {
    for (ColourDepth depth : {ColourDepth::TrueColour, ColourDepth::Ansi16, ColourDepth::Ansi8}) {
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
        screen.feed("\x1b[?7l");
        render(r, pc, screen);
        for (int y = 0; y < 25; ++y)
            for (int x = 0; x < 80; ++x) {
                SCOPED_TRACE("cell " + std::to_string(x) + "," + std::to_string(y));
                uint8_t ch = uint8_t(y * 80 + x), attr = uint8_t(x * 7 + y * 13);
                vt::Cell c = screen.cell(x, y);
                ASSERT_EQ(c.ch, pc::cp437_code_point(ch));
                expect_colour(c.fg, attr & 0x0F, depth, false);
                expect_colour(c.bg, (attr >> 4) & 0x07, depth, true);
                EXPECT_EQ(c.blink, (attr & 0x80) != 0);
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
            bool same = pc::cp437_code_point(uint8_t(a)) == pc::cp437_code_point(uint8_t(b));
            EXPECT_EQ(same, a == 0 && b == ' ') << a << " and " << b;
        }
}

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
    pc.set_display(80, 25, false);
    for (size_t i = 0; i < std::size(cases); ++i) {
        pokeb(0xB000, uint16_t(2 * i), 'X');
        pokeb(0xB000, uint16_t(2 * i + 1), cases[i].attr);
    }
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
    render(r, pc, screen, &bytes);
    EXPECT_EQ(bytes, "") << "nothing changed, nothing sent";

    put(10, 3, 'Z', 0x4F);
    put(79, 24, '#', 0x70); // the bottom right cell
    render(r, pc, screen, &bytes);
    EXPECT_LT(bytes.size(), 120u);
    EXPECT_EQ(screen.cell(10, 3).ch, uint32_t('Z'));
    expect_colour(screen.cell(10, 3).bg, 4, ColourDepth::TrueColour, true);
    EXPECT_EQ(screen.cell(11, 3).ch, uint32_t('l'));
    expect_colour(screen.cell(11, 3).bg, 1, ColourDepth::TrueColour, true);
    EXPECT_EQ(screen.cell(79, 24).ch, uint32_t('#'));
    EXPECT_EQ(screen.cell(0, 0).ch, uint32_t(' ')) << "the terminal did not scroll";
    EXPECT_EQ(screen.cell(0, 3).ch, uint32_t('a'));

    r.invalidate(); // e.g. after a child program drew on the terminal
    screen.feed("garbage\r\n");
    render(r, pc, screen, &bytes);
    EXPECT_EQ(screen.cell(0, 0).ch, uint32_t(' '));
    EXPECT_EQ(screen.cell(0, 3).ch, uint32_t('a'));
}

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

TEST(TerminalRenderer, PageIsCutAtTheTerminalEdgeAndBlankBeyondIt) {
    pc::TestPc pc;
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 80; ++x)
            put(x, y, uint8_t('0' + (x + y) % 10), 0x1E);
    struct Case {
        int columns, rows;
    } cases[] = {{60, 20}, {100, 30}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
        pc::TerminalRenderer r;
        r.set_size(c.columns, c.rows);
        vt::Screen screen(c.columns, c.rows);
        screen.feed("\x1b[?7l");
        render(r, pc, screen);
        for (int y = 0; y < c.rows; ++y)
            for (int x = 0; x < c.columns; ++x) {
                vt::Cell cell = screen.cell(x, y);
                if (x < 80 && y < 25) {
                    ASSERT_EQ(cell.ch, uint32_t('0' + (x + y) % 10)) << x << "," << y;
                } else {
                    ASSERT_EQ(cell.ch, uint32_t(' ')) << x << "," << y;
                    ASSERT_TRUE(cell.bg.is_default);
                }
            }
    }
}

TEST(TerminalRenderer, ColourTextOnATerminalWithoutColour) {
    pc::TestPc pc;
    put(0, 0, 'a', 0x1F); // white on blue
    put(1, 0, 'b', 0x07);
    put(2, 0, 'c', 0x70);
    pc::TerminalRenderer r;
    r.set_depth(ColourDepth::None);
    vt::Screen screen(80, 25);
    render(r, pc, screen);
    EXPECT_TRUE(screen.cell(0, 0).bold);
    EXPECT_FALSE(screen.cell(0, 0).reverse) << "light text on a dark ground reads as it is";
    EXPECT_FALSE(screen.cell(1, 0).bold);
    EXPECT_TRUE(screen.cell(2, 0).reverse);
    EXPECT_TRUE(screen.cell(0, 0).fg.is_default);
}

TEST(TerminalRenderer, ColourDepthFromTheEnvironment) {
    struct Case {
        const char *term, *colorterm;
        ColourDepth depth;
    } cases[] = {
        {"xterm-256color", "truecolor", ColourDepth::TrueColour},
        {"tmux-256color", "24bit", ColourDepth::TrueColour},
        {"xterm-256color", nullptr, ColourDepth::Ansi16},
        {"screen", nullptr, ColourDepth::Ansi16},
        {"rxvt-unicode", "", ColourDepth::Ansi16},
        {"linux", nullptr, ColourDepth::Ansi8},
        {"ansi", nullptr, ColourDepth::Ansi8},
        {"vt100", nullptr, ColourDepth::None},
        {"dumb", nullptr, ColourDepth::None},
        {nullptr, nullptr, ColourDepth::None},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pc::colour_depth_for(c.term, c.colorterm), c.depth)
            << (c.term ? c.term : "(none)") << " " << (c.colorterm ? c.colorterm : "");
}

} // namespace
