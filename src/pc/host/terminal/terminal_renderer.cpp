#include "pc/host/terminal/terminal_renderer.h"

#include "pc/host/terminal/cp437.h"

#include <algorithm>
#include <cstring>

namespace pc {

namespace {

// The VGA's 16 text colours.
constexpr uint8_t kPalette[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

// DOS numbers the colours blue first, ANSI red first: bits 0 and 2 swap.
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr int kMaxGap = 3; // unchanged cells rewritten rather than jumped over

bool starts_with(const char *s, const char *prefix) {
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// A monochrome adapter's attribute that shows nothing.
bool invisible(uint8_t attr, bool mono_mode) {
    return mono_mode && (attr & 0x77) == 0;
}

void append_number(std::string &out, int n) {
    out += std::to_string(n);
}

} // namespace

ColourDepth colour_depth_for(const char *term, const char *colorterm) {
    if (colorterm != nullptr &&
        (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0))
        return ColourDepth::TrueColour;
    if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0)
        return ColourDepth::None;
    for (const char *mono : {"vt52", "vt100", "vt102", "vt220", "vt320", "vt420"})
        if (std::strcmp(term, mono) == 0)
            return ColourDepth::None;
    if (std::strstr(term, "256color") || std::strstr(term, "88color") ||
        std::strstr(term, "16color") || std::strstr(term, "direct"))
        return ColourDepth::Ansi16;
    for (const char *family : {"xterm", "screen", "tmux", "rxvt", "vte", "konsole", "gnome",
                               "alacritty", "kitty", "foot", "st-", "putty", "wezterm", "mintty"})
        if (starts_with(term, family))
            return ColourDepth::Ansi16;
    return ColourDepth::Ansi8; // linux, ansi, cons25 and the rest: 8 colours, bold for bright
}

void TerminalRenderer::set_size(int columns, int rows) {
    columns_ = std::max(columns, 1);
    rows_ = std::max(rows, 1);
    valid_ = false;
}

void TerminalRenderer::set_depth(ColourDepth depth) {
    depth_ = depth;
    valid_ = false;
}

// Colour text: bits 0-3 foreground, 4-6 background, 7 blink (the VGA's default). Monochrome
// text (mode 7): underline, reverse, bright and blink as the monochrome adapter shows them. A
// terminal without colour shows colour text as bright and reverse.
TerminalRenderer::Pen TerminalRenderer::pen_for(uint8_t attr, bool mono_mode) const {
    Pen p;
    p.blink = (attr & 0x80) != 0;
    int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
    if (mono_mode) {
        p.bold = (attr & 0x08) != 0;
        if ((attr & 0x77) == 0x70)
            p.reverse = true;
        else if ((attr & 0x07) == 0x01 && bg == 0)
            p.underline = true;
    } else if (depth_ == ColourDepth::None) {
        p.bold = (fg & 0x08) != 0;
        p.reverse = bg != 0 && bg > (fg & 0x07);
    } else {
        p.fg = fg;
        p.bg = bg;
        p.bold = depth_ == ColourDepth::Ansi8 && (fg & 0x08) != 0;
    }
    return p;
}

void TerminalRenderer::colour_code(int index, bool background, std::string &out) const {
    switch (depth_) {
    case ColourDepth::TrueColour:
        out += background ? "48;2;" : "38;2;";
        append_number(out, kPalette[index][0]);
        out += ';';
        append_number(out, kPalette[index][1]);
        out += ';';
        append_number(out, kPalette[index][2]);
        break;
    case ColourDepth::Ansi16:
        if (background)
            append_number(out, 40 + kAnsi[index & 7]);
        else
            append_number(out, index < 8 ? 30 + kAnsi[index] : 90 + kAnsi[index - 8]);
        break;
    case ColourDepth::Ansi8:
    case ColourDepth::None:
        append_number(out, (background ? 40 : 30) + kAnsi[index & 7]);
        break;
    }
}

void TerminalRenderer::set_pen(const Pen &p, std::string &out) {
    if (pen_known_ && p == pen_)
        return;
    // Turning something off takes a reset; turning things on and changing colours does not.
    bool reset = !pen_known_ || (pen_.bold && !p.bold) || (pen_.underline && !p.underline) ||
                 (pen_.blink && !p.blink) || (pen_.reverse && !p.reverse) ||
                 (pen_.fg >= 0 && p.fg < 0) || (pen_.bg >= 0 && p.bg < 0);
    Pen base = reset ? Pen{} : pen_;
    std::string codes = reset ? "0" : "";
    auto next = [&codes]() -> std::string & {
        if (!codes.empty())
            codes += ';';
        return codes;
    };
    if (p.bold && !base.bold)
        next() += '1';
    if (p.underline && !base.underline)
        next() += '4';
    if (p.blink && !base.blink)
        next() += '5';
    if (p.reverse && !base.reverse)
        next() += '7';
    if (p.fg >= 0 && p.fg != base.fg)
        colour_code(p.fg, false, next());
    if (p.bg >= 0 && p.bg != base.bg)
        colour_code(p.bg, true, next());
    out += "\x1b[";
    out += codes;
    out += 'm';
    pen_ = p;
    pen_known_ = true;
}

void TerminalRenderer::move_to(int x, int y, std::string &out) {
    if (cursor_x_ == x && cursor_y_ == y)
        return;
    if (cursor_y_ == y && cursor_x_ >= 0 && x > cursor_x_) {
        out += "\x1b[";
        if (x - cursor_x_ > 1)
            append_number(out, x - cursor_x_);
        out += 'C';
    } else if (x == 0 && cursor_y_ == y) {
        out += '\r';
    } else if (x == 0 && cursor_x_ >= 0 && cursor_y_ >= 0 && y == cursor_y_ + 1) {
        out += "\r\n";
    } else {
        out += "\x1b[";
        append_number(out, y + 1);
        if (x > 0) {
            out += ';';
            append_number(out, x + 1);
        }
        out += 'H';
    }
    cursor_x_ = x;
    cursor_y_ = y;
}

void TerminalRenderer::put_cell(int x, int y, VideoAdapter::Cell c, bool mono_mode,
                                std::string &out) {
    move_to(x, y, out);
    set_pen(pen_for(c.attr, mono_mode), out);
    out += invisible(c.attr, mono_mode) ? " " : cp437_utf8(c.ch);
    shown_[size_t(y) * size_t(columns_) + size_t(x)] = Shown{c.ch, c.attr, false};
    // With autowrap off the cursor stays on the last column; terminals differ on the details.
    cursor_x_ = x + 1 < columns_ ? x + 1 : -1;
}

void TerminalRenderer::frame(const VideoAdapter &video, std::string &out) {
    bool mono_mode = video.mode() == 7;
    if (video.columns() != page_columns_ || video.rows() != page_rows_ ||
        video.mode() != page_mode_)
        valid_ = false;
    if (!valid_) {
        page_columns_ = video.columns();
        page_rows_ = video.rows();
        page_mode_ = video.mode();
        out += "\x1b[0m\x1b[2J";
        pen_ = Pen{};
        pen_known_ = true;
        shown_.assign(size_t(columns_) * size_t(rows_), Shown{' ', 0, true});
        valid_ = true;
    }
    int width = std::min(columns_, page_columns_), height = std::min(rows_, page_rows_);
    auto changed = [&](int x, int y) {
        VideoAdapter::Cell c = video.cell(x, y);
        const Shown &s = shown_[size_t(y) * size_t(columns_) + size_t(x)];
        return s.stale || s.ch != c.ch || s.attr != c.attr;
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width;) {
            if (!changed(x, y)) {
                ++x;
                continue;
            }
            int end = x;
            for (int j = x + 1, gap = 0; j < width && gap <= kMaxGap; ++j) {
                if (changed(j, y)) {
                    end = j;
                    gap = 0;
                } else {
                    ++gap;
                }
            }
            for (int i = x; i <= end; ++i)
                put_cell(i, y, video.cell(i, y), mono_mode, out);
            x = end + 1;
        }
    }
    VideoAdapter::Cursor c = video.cursor();
    bool show = c.shown && c.x < width && c.y < height;
    if (show) {
        move_to(c.x, c.y, out);
        if (cursor_shown_ != 1)
            out += "\x1b[?25h";
    } else if (cursor_shown_ != 0) {
        out += "\x1b[?25l";
    }
    cursor_shown_ = show ? 1 : 0;
}

} // namespace pc
