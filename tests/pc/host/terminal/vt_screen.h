// A terminal emulator (libvterm) that frames are fed to and read back from, cell by cell.
#pragma once

#include <vterm.h>

#include <string>

namespace vt {

// Either index or r, g, b holds the value, as rgb tells; the unused side is -1 or zeros.
// is_default is worked out separately, so a default colour still carries its value.
struct Colour {
    bool rgb, is_default;
    int index; // indexed colours
    int r, g, b;
};

struct Cell {
    // Only the cell's first code point; an empty cell reads as a space, not 0.
    uint32_t ch;
    Colour fg, bg;
    bool bold, underline, blink, reverse;
};

class Screen {
  public:
    Screen(int columns, int rows) : vt_(vterm_new(rows, columns)) {
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        // A lambda without captures converts to the C function pointer libvterm wants, so the
        // Screen has to come in through user.
        callbacks_.settermprop = [](VTermProp prop, VTermValue *value, void *user) {
            if (prop == VTERM_PROP_CURSORVISIBLE)
                static_cast<Screen *>(user)->cursor_visible_ = value->boolean != 0;
            if (prop == VTERM_PROP_CURSORSHAPE)
                static_cast<Screen *>(user)->cursor_shape_ = value->number;
            return 1;
        };
        // libvterm keeps both pointers, so callbacks_ is a member and the Screen must stay at one
        // address. Set before the reset, the callbacks also hear the cursor properties that the
        // reset announces.
        vterm_screen_set_callbacks(screen_, &callbacks_, this);
        vterm_screen_reset(screen_, 1);
    }
    ~Screen() { vterm_free(vt_); }
    // A copy would free the same terminal twice and leave the callbacks pointing at the first
    // object.
    Screen(const Screen &) = delete;
    Screen &operator=(const Screen &) = delete;

    void feed(const std::string &bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
    void resize(int columns, int rows) { vterm_set_size(vt_, rows, columns); }

    Cell cell(int x, int y) const {
        VTermScreenCell c{};
        // libvterm positions are row first, so x and y swap places here.
        vterm_screen_get_cell(screen_, VTermPos{y, x}, &c);
        return Cell{c.chars[0] == 0 ? uint32_t(' ') : c.chars[0],
                    colour(c.fg, true),
                    colour(c.bg, false),
                    c.attrs.bold != 0,
                    c.attrs.underline != 0,
                    c.attrs.blink != 0,
                    c.attrs.reverse != 0};
    }
    int cursor_x() const { return cursor().col; }
    int cursor_y() const { return cursor().row; }
    bool cursor_visible() const { return cursor_visible_; }
    bool cursor_underline() const { return cursor_shape_ == VTERM_PROP_CURSORSHAPE_UNDERLINE; }

  private:
    static Colour colour(const VTermColor &c, bool foreground) {
        bool is_default =
            foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c);
        if (VTERM_COLOR_IS_INDEXED(&c))
            return Colour{false, is_default, c.indexed.idx, 0, 0, 0};
        return Colour{true, is_default, -1, c.rgb.red, c.rgb.green, c.rgb.blue};
    }
    VTermPos cursor() const {
        VTermPos p{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
        return p;
    }
    VTerm *vt_;
    VTermScreen *screen_;
    VTermScreenCallbacks callbacks_{};
    bool cursor_visible_ = true;
    int cursor_shape_ = VTERM_PROP_CURSORSHAPE_BLOCK;
};

} // namespace vt
