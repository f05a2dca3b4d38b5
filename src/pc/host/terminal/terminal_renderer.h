// The visible page drawn on a VT-style terminal: what changed since the last frame, as one run
// of bytes, in the colours and the characters the terminal can show. The terminal is a window
// onto the page: a smaller one follows what the program is doing, a larger one shows the page
// at its top, centred across, on black.
#pragma once

#include "pc/video_adapter.h"

#include <string>
#include <vector>

namespace pc {

enum class ColourDepth { TrueColour, Ansi256, Ansi16, Ansi8, None };

// The characters the terminal's charset can show: all of the PC's glyphs, the ISO 8859-1 ones,
// or ASCII alone.
enum class Charset { Utf8, Latin1, Ascii };

// From TERM, COLORTERM and NO_COLOR (any may be null). COLORTERM raises a colour terminal to
// 24 bits; nothing raises a terminal past what TERM says it is.
ColourDepth colour_depth_for(const char *term, const char *colorterm, const char *no_color);
// From the locale's codeset name (nl_langinfo(CODESET)); null is ASCII.
Charset charset_for(const char *codeset);
// Whether TERM names a terminal that takes DECSCUSR (the cursor's shape).
bool cursor_style_for(const char *term);

// The smallest terminal that shows a usable window onto the page.
constexpr int kWindowMinColumns = 60, kWindowMinRows = 10;

class TerminalRenderer {
  public:
    void set_size(int columns, int rows); // the terminal's; the next frame repaints
    void set_depth(ColourDepth depth);
    void set_charset(Charset charset);
    // The PC's underline cursor shown as one (DECSCUSR); the terminal's own is given back by
    // kCursorStyleDefault.
    void set_cursor_style(bool underline) { cursor_style_ = underline; }
    ColourDepth depth() const { return depth_; }
    int columns() const { return columns_; }
    int rows() const { return rows_; }
    // The next frame repaints every cell: the terminal's contents are unknown.
    void invalidate() { valid_ = false; }

    // Appends what brings the terminal from the last frame to the page. Autowrap must be off
    // (the last cell of the last row is written like any other).
    void frame(const VideoAdapter &video, std::string &out);

    // The attributes that frames may have left set, back to the terminal's defaults.
    void forget_pen() { pen_known_ = false; }

    // Where a cell of the page is on the terminal (it may be outside it).
    int terminal_x(int page_x) const { return page_x - origin_x_; }
    int terminal_y(int page_y) const { return page_y - origin_y_; }
    bool cursor_style() const { return cursor_style_; }

    static constexpr const char *kCursorUnderline = "\x1b[4 q";
    static constexpr const char *kCursorStyleDefault = "\x1b[0 q";

  private:
    struct Pen {
        int fg = -1, bg = -1; // palette indices; -1 is the terminal's default
        bool bold = false, underline = false, blink = false, reverse = false;
        bool operator==(const Pen &) const = default;
    };
    struct Shown {
        uint8_t ch, attr;
        bool stale; // not written since the terminal was cleared
    };
    // What changed on the page since the last frame: a box, empty when nothing did.
    struct Box {
        int left = 0, top = 0, right = -1, bottom = -1;
        bool empty() const { return right < left; }
    };
    Box changes_since_last_frame(const VideoAdapter &video);
    void follow(const VideoAdapter &video, const Box &changed);
    Pen pen_for(uint8_t attr, bool mono_mode) const;
    void set_pen(const Pen &pen, std::string &out);
    void move_to(int x, int y, std::string &out);
    void put_cell(int x, int y, VideoAdapter::Cell c, bool mono_mode, std::string &out);
    void put_glyph(uint8_t ch, std::string &out) const;
    void colour_code(int index, bool background, std::string &out) const;
    void notice(std::string &out);

    ColourDepth depth_ = ColourDepth::Ansi16;
    Charset charset_ = Charset::Utf8;
    bool cursor_style_ = false;
    int columns_ = 80, rows_ = 25;
    bool valid_ = false;
    bool noticed_ = false;                 // the too-small notice is what the terminal shows
    std::vector<Shown> shown_;             // columns_ x rows_, what the terminal shows
    std::vector<VideoAdapter::Cell> seen_; // the page at the last frame
    int page_columns_ = 0, page_rows_ = 0, page_mode_ = -1;
    int origin_x_ = 0, origin_y_ = 0; // the page cell at the terminal's top left
    Pen pen_;
    bool pen_known_ = false;
    int cursor_x_ = -1, cursor_y_ = -1; // where the terminal's cursor is; -1 unknown
    int cursor_shown_ = -1;             // -1 unknown
};

} // namespace pc
