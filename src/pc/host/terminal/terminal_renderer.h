// The visible page drawn on a VT-style terminal: what changed since the last frame, as one run
// of bytes, in the colours the terminal can show.
#pragma once

#include "pc/video_adapter.h"

#include <string>
#include <vector>

namespace pc {

enum class ColourDepth { TrueColour, Ansi16, Ansi8, None };

// From TERM and COLORTERM (either may be null).
ColourDepth colour_depth_for(const char *term, const char *colorterm);

class TerminalRenderer {
  public:
    void set_size(int columns, int rows); // the terminal's; the next frame repaints
    void set_depth(ColourDepth depth);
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
    Pen pen_for(uint8_t attr, bool mono_mode) const;
    void set_pen(const Pen &pen, std::string &out);
    void move_to(int x, int y, std::string &out);
    void put_cell(int x, int y, VideoAdapter::Cell c, bool mono_mode, std::string &out);
    void colour_code(int index, bool background, std::string &out) const;

    ColourDepth depth_ = ColourDepth::Ansi16;
    int columns_ = 80, rows_ = 25;
    bool valid_ = false;
    std::vector<Shown> shown_; // columns_ x rows_, what the terminal shows
    int page_columns_ = 0, page_rows_ = 0, page_mode_ = -1;
    Pen pen_;
    bool pen_known_ = false;
    int cursor_x_ = -1, cursor_y_ = -1; // where the terminal's cursor is; -1 unknown
    int cursor_shown_ = -1;             // -1 unknown
};

} // namespace pc
