// The PC's text video adapter: video memory from A0000h, the BIOS data area bytes that describe
// the display, and the video BIOS (INT 10h). The host terminal shows the visible page.
#pragma once

#include "pc/machine.h"

#include <cstdint>
#include <functional>

namespace pc {

class VideoAdapter {
  public:
    explicit VideoAdapter(Machine &m);
    ~VideoAdapter();
    VideoAdapter(const VideoAdapter &) = delete;
    VideoAdapter &operator=(const VideoAdapter &) = delete;

    // Power-on with a display of this size: the equipment byte (colour, or monochrome), mode 3
    // or 7, the data area and a blank page, as the BIOS leaves them at boot.
    void boot(int columns, int rows, bool colour);
    // The display changed size: the data area tells the next reader, the page keeps its layout
    // (the program laid it out for the old size) until the next mode set, font load or adopt.
    void resize(int columns, int rows);
    // Lay the page out for what the data area says now (a program takes the display again).
    void adopt_display_size();

    struct Cell {
        uint8_t ch, attr;
    };
    struct Cursor {
        int x, y;
        bool shown; // the cursor shape is on (it may still sit outside the page)
    };

    int mode() const { return mode_; }
    bool colour() const { return colour_; }
    int columns() const { return columns_; } // the page's layout
    int rows() const { return rows_; }
    int display_columns() const { return display_columns_; }
    int display_rows() const { return display_rows_; }
    Cell cell(int x, int y) const; // the visible page; a blank outside the layout
    Cursor cursor() const;         // of the visible page
    int bells() const { return bells_; }
    // Bumped by every change the display can show: a cell, the cursor, the mode.
    uint64_t generation() const { return generation_; }

    std::function<void()> on_bell;

    // INT 10h. Public for the ROM routine that the vector points at.
    void video_bios(Registers &r);

  private:
    Machine &m_;
    bool colour_ = true;
    int display_columns_ = 80, display_rows_ = 25;
    int mode_ = 3;
    int mode_columns_ = 80, mode_rows_ = 25, font_height_ = 16;
    int columns_ = 80, rows_ = 25;
    int active_page_ = 0;
    int bells_ = 0;
    uint64_t generation_ = 0;

    uint32_t segment_base() const { return mode_ == 7 ? 0xB0000 : 0xB8000; }
    uint16_t page_size() const;
    uint32_t cell_address(int page, int x, int y) const;
    void lay_out();
    void write_data_area();
    void set_mode(uint8_t al);
    void load_font(uint8_t al);
    void set_cursor(int page, int x, int y);
    int cursor_x(int page) const;
    int cursor_y(int page) const;
    void scroll(bool up, int lines, uint8_t attr, int top, int left, int bottom, int right);
    void put(uint32_t address, uint8_t ch, int attr); // attr < 0 keeps the old one
    void teletype(uint8_t ch);
};

} // namespace pc
