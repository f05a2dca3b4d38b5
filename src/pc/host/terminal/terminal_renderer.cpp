#include "pc/host/terminal/terminal_renderer.h"

#include "pc/host/terminal/cp437.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <initializer_list>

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

bool in_list(const char *term, std::initializer_list<const char *> names) {
    for (const char *name : names)
        if (std::strcmp(term, name) == 0)
            return true;
    return false;
}

// Terminals of these families show at least 16 colours and take DECSCUSR.
bool modern_family(const char *term) {
    for (const char *family : {"xterm", "tmux", "rxvt", "vte", "konsole", "gnome", "alacritty",
                               "kitty", "foot", "st-", "wezterm", "mintty", "iterm"})
        if (starts_with(term, family))
            return true;
    return std::strcmp(term, "st") == 0;
}

bool says(const char *term, const char *what) {
    return std::strstr(term, what) != nullptr;
}

// The nearest entry of the 256-colour palette's fixed part (16 to 255: the 6 x 6 x 6 cube and
// the grey ramp; 0 to 15 are the terminal's own theme, whatever it is).
int nearest_256(const uint8_t rgb[3]) {
    static constexpr int kLevels[6] = {0, 95, 135, 175, 215, 255};
    int best = 16;
    long best_distance = -1;
    for (int index = 16; index < 256; ++index) {
        int r, g, b;
        if (index < 232) {
            r = kLevels[(index - 16) / 36];
            g = kLevels[(index - 16) / 6 % 6];
            b = kLevels[(index - 16) % 6];
        } else {
            r = g = b = 8 + 10 * (index - 232);
        }
        long distance = long(r - rgb[0]) * (r - rgb[0]) + long(g - rgb[1]) * (g - rgb[1]) +
                        long(b - rgb[2]) * (b - rgb[2]);
        if (best_distance < 0 || distance < best_distance) {
            best = index;
            best_distance = distance;
        }
    }
    return best;
}

} // namespace

ColourDepth colour_depth_for(const char *term, const char *colorterm, const char *no_color) {
    if (no_color != nullptr && *no_color != '\0')
        return ColourDepth::None;
    if (term == nullptr || *term == '\0' || in_list(term, {"dumb", "unknown"}) ||
        (starts_with(term, "vt") && std::isdigit(uint8_t(term[2]))) || says(term, "-mono"))
        return ColourDepth::None;
    // GNU screen passes no 24-bit colour on, whatever COLORTERM says of the terminal outside.
    bool screen = starts_with(term, "screen");
    bool rich = !screen && (says(term, "256color") || says(term, "direct") || modern_family(term));
    if (colorterm != nullptr &&
        (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0) && rich)
        return ColourDepth::TrueColour;
    if (says(term, "direct"))
        return ColourDepth::TrueColour;
    if (says(term, "256color"))
        return ColourDepth::Ansi256;
    if (rich || screen || says(term, "16color") || says(term, "88color") ||
        starts_with(term, "putty"))
        return ColourDepth::Ansi16;
    return ColourDepth::Ansi8; // linux, ansi, cons25 and the rest: 8 colours, bold for bright
}

Charset charset_for(const char *codeset) {
    if (codeset == nullptr)
        return Charset::Ascii;
    std::string name;
    for (const char *p = codeset; *p != '\0' && name.size() < 32; ++p)
        if (*p != '-' && *p != '_')
            name += char(std::tolower(uint8_t(*p)));
    if (name == "utf8")
        return Charset::Utf8;
    if (name == "iso88591" || name == "latin1")
        return Charset::Latin1;
    return Charset::Ascii;
}

bool cursor_style_for(const char *term) {
    return term != nullptr && modern_family(term);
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

void TerminalRenderer::set_charset(Charset charset) {
    charset_ = charset;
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
    case ColourDepth::Ansi256:
        out += background ? "48;5;" : "38;5;";
        append_number(out, nearest_256(kPalette[index]));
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

void TerminalRenderer::put_glyph(uint8_t ch, std::string &out) const {
    switch (charset_) {
    case Charset::Utf8:
        out += cp437_utf8(ch);
        return;
    case Charset::Latin1:
        if (int byte = cp437_latin1(ch); byte >= 0) {
            out += char(byte);
            return;
        }
        break;
    case Charset::Ascii:
        break;
    }
    out += cp437_ascii(ch);
}

void TerminalRenderer::put_cell(int x, int y, VideoAdapter::Cell c, bool mono_mode,
                                std::string &out) {
    move_to(x, y, out);
    set_pen(pen_for(c.attr, mono_mode), out);
    if (invisible(c.attr, mono_mode))
        out += ' ';
    else
        put_glyph(c.ch, out);
    shown_[size_t(y) * size_t(columns_) + size_t(x)] = Shown{c.ch, c.attr, false};
    // With autowrap off the cursor stays on the last column; terminals differ on the details.
    cursor_x_ = x + 1 < columns_ ? x + 1 : -1;
}

// Only ink counts as drawn: a cell cleared to blank is where something was taken away, not
// what the program is showing now (the form cleared behind a menu, a marker moved off a row).
TerminalRenderer::Box TerminalRenderer::changes_since_last_frame(const VideoAdapter &video) {
    size_t cells = size_t(page_columns_) * size_t(page_rows_);
    if (seen_.size() != cells)
        seen_.assign(cells, VideoAdapter::Cell{0, 0});
    bool mono_mode = video.mode() == 7;
    Box box;
    for (int y = 0; y < page_rows_; ++y)
        for (int x = 0; x < page_columns_; ++x) {
            VideoAdapter::Cell c = video.cell(x, y);
            VideoAdapter::Cell &seen = seen_[size_t(y) * size_t(page_columns_) + size_t(x)];
            if (seen.ch == c.ch && seen.attr == c.attr)
                continue;
            seen = c;
            if (c.ch == ' ' || c.ch == 0 || c.ch == 255 || invisible(c.attr, mono_mode))
                continue;
            if (box.empty()) {
                box = Box{x, y, x, y};
            } else {
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y);
            }
        }
    return box;
}

namespace {

enum class Axis { Across, Down };

// One axis of the window. A terminal as large as the page shows it whole, at `placed`; a
// smaller one moves as little as it must to show what was drawn, and then the cursor, which
// comes first. A drawing larger than the window is shown up to its right end across (where the
// forms keep their markers and values; the labels before them are cut), and down from its top,
// or with the cursor in the middle (a box's title above it, its entries below).
int window_origin(Axis axis, int origin, int page, int terminal, int placed, int drawn_from,
                  int drawn_to, int cursor) {
    if (terminal >= page)
        return placed;
    if (drawn_to >= drawn_from) {
        if (drawn_to - drawn_from < terminal)
            origin = std::clamp(origin, drawn_to - terminal + 1, drawn_from);
        else if (axis == Axis::Across)
            origin = drawn_to - terminal + 1;
        else
            origin = cursor >= 0 ? cursor - terminal / 2 : drawn_from;
    }
    if (cursor >= 0)
        origin = std::clamp(origin, cursor - terminal + 1, cursor);
    return std::clamp(origin, 0, page - terminal);
}

} // namespace

// The page at the top of a larger terminal and centred across it, so the closing notice stands
// right above the shell's prompt.
void TerminalRenderer::follow(const VideoAdapter &video, const Box &changed) {
    VideoAdapter::Cursor c = video.cursor();
    bool on_page = c.shown && c.x >= 0 && c.y >= 0 && c.x < page_columns_ && c.y < page_rows_;
    origin_x_ = window_origin(Axis::Across, origin_x_, page_columns_, columns_,
                              -(columns_ - page_columns_) / 2, changed.left, changed.right,
                              on_page ? c.x : -1);
    origin_y_ = window_origin(Axis::Down, origin_y_, page_rows_, rows_, 0, changed.top,
                              changed.bottom, on_page ? c.y : -1);
}

// Too small for a window onto the page: one line says what it takes, until it grows.
void TerminalRenderer::notice(std::string &out) {
    if (noticed_)
        return;
    std::string text = "vtxlink needs a terminal of " + std::to_string(kWindowMinColumns) + " x " +
                       std::to_string(kWindowMinRows) + " or more";
    text.resize(std::min(text.size(), size_t(columns_)));
    out += "\x1b[0m\x1b[2J\x1b[H";
    out += text;
    out += "\x1b[?25l";
    pen_ = Pen{};
    pen_known_ = true;
    cursor_x_ = cursor_y_ = -1;
    cursor_shown_ = 0;
    noticed_ = true;
    valid_ = false;
}

void TerminalRenderer::frame(const VideoAdapter &video, std::string &out) {
    bool mono_mode = video.mode() == 7;
    if (video.columns() != page_columns_ || video.rows() != page_rows_ ||
        video.mode() != page_mode_) {
        page_columns_ = video.columns();
        page_rows_ = video.rows();
        page_mode_ = video.mode();
        seen_.clear();
        valid_ = false;
    }
    Box changed = changes_since_last_frame(video);
    if (columns_ < kWindowMinColumns || rows_ < kWindowMinRows) {
        notice(out);
        return;
    }
    noticed_ = false;
    follow(video, changed);
    if (!valid_) {
        // The terminal's cursor, where it is and whether it shows, is unknown too (a child
        // program may have moved or hidden it).
        out += "\x1b[0m\x1b[2J";
        if (cursor_style_)
            out += kCursorUnderline;
        pen_ = Pen{};
        pen_known_ = true;
        cursor_x_ = cursor_y_ = -1;
        cursor_shown_ = -1;
        shown_.assign(size_t(columns_) * size_t(rows_), Shown{' ', 0, true});
        valid_ = true;
    }
    // Around the page the terminal is black.
    auto wanted = [&](int x, int y) {
        int px = x + origin_x_, py = y + origin_y_;
        if (px < 0 || py < 0 || px >= page_columns_ || py >= page_rows_)
            return VideoAdapter::Cell{' ', 0x00};
        return video.cell(px, py);
    };
    auto differs = [&](int x, int y) {
        VideoAdapter::Cell c = wanted(x, y);
        const Shown &s = shown_[size_t(y) * size_t(columns_) + size_t(x)];
        return s.stale || s.ch != c.ch || s.attr != c.attr;
    };
    for (int y = 0; y < rows_; ++y) {
        for (int x = 0; x < columns_;) {
            if (!differs(x, y)) {
                ++x;
                continue;
            }
            int end = x;
            for (int j = x + 1, gap = 0; j < columns_ && gap <= kMaxGap; ++j) {
                if (differs(j, y)) {
                    end = j;
                    gap = 0;
                } else {
                    ++gap;
                }
            }
            for (int i = x; i <= end; ++i)
                put_cell(i, y, wanted(i, y), mono_mode, out);
            x = end + 1;
        }
    }
    VideoAdapter::Cursor c = video.cursor();
    int cx = terminal_x(c.x), cy = terminal_y(c.y);
    bool show = c.shown && c.x < page_columns_ && c.y < page_rows_ && cx >= 0 && cy >= 0 &&
                cx < columns_ && cy < rows_;
    if (show) {
        move_to(cx, cy, out);
        if (cursor_shown_ != 1)
            out += "\x1b[?25h";
    } else if (cursor_shown_ != 0) {
        out += "\x1b[?25l";
    }
    cursor_shown_ = show ? 1 : 0;
}

} // namespace pc
