#include "pc/video_adapter.h"

#include <algorithm>

namespace pc {

namespace {

VideoAdapter *installed = nullptr;

void int10(Registers &r) {
    if (installed != nullptr)
        installed->video_bios(r);
}

// BIOS data area, linear addresses.
constexpr uint32_t kEquipment = 0x410;
constexpr uint32_t kMode = 0x449;
constexpr uint32_t kColumns = 0x44A;
constexpr uint32_t kPageSize = 0x44C;
constexpr uint32_t kPageOffset = 0x44E;
constexpr uint32_t kCursors = 0x450; // eight pages, column then row
constexpr uint32_t kCursorShape = 0x460;
constexpr uint32_t kActivePage = 0x462;
constexpr uint32_t kCrtcPort = 0x463;
constexpr uint32_t kRowsLess1 = 0x484;
constexpr uint32_t kCharHeight = 0x485;

constexpr int kScanLines = 400;      // a VGA's text modes; the font height divides them
constexpr uint32_t kWindow = 0x8000; // the text window at B000h or B800h
constexpr int kPages = 8;
constexpr uint8_t kBlank = 0x20, kGrey = 0x07;

} // namespace

VideoAdapter::VideoAdapter(Machine &m) : m_(m) {
    installed = this;
    m_.set_vector(0x10, m_.rom_address(int10));
    m_.on_video_write = [this](uint32_t) { ++generation_; };
    boot(80, 25, true);
}

VideoAdapter::~VideoAdapter() {
    if (installed == this)
        installed = nullptr;
    m_.on_video_write = nullptr;
}

// --- geometry and the data area ---------------------------------------------

void VideoAdapter::boot(int columns, int rows, bool colour) {
    colour_ = colour;
    display_columns_ = std::max(columns, 1);
    display_rows_ = std::max(rows, 1);
    uint8_t *mem = m_.memory();
    mem[kEquipment] = uint8_t((mem[kEquipment] & ~0x30) | (colour ? 0x20 : 0x30));
    set_mode(colour ? 3 : 7);
}

void VideoAdapter::resize(int columns, int rows) {
    display_columns_ = std::max(columns, 1);
    display_rows_ = std::max(rows, 1);
    uint8_t *mem = m_.memory();
    int shown_columns = std::min(display_columns_, mode_columns_);
    mem[kColumns] = uint8_t(shown_columns);
    mem[kColumns + 1] = 0;
    mem[kRowsLess1] = uint8_t(std::min(display_rows_, mode_rows_) - 1);
    ++generation_;
}

void VideoAdapter::adopt_display_size() {
    lay_out();
    write_data_area();
    ++generation_;
}

// A display smaller than the mode shows its own size: the page is laid out for what can be seen.
void VideoAdapter::lay_out() {
    columns_ = std::min(display_columns_, mode_columns_);
    rows_ = std::min(display_rows_, mode_rows_);
}

uint16_t VideoAdapter::page_size() const {
    uint32_t bytes = uint32_t(columns_ * rows_ * 2);
    return uint16_t((bytes + 0xFFF) & ~0xFFFu); // whole 4 KiB steps, as the BIOS rounds pages
}

void VideoAdapter::write_data_area() {
    uint8_t *mem = m_.memory();
    auto word = [mem](uint32_t at, uint16_t v) {
        mem[at] = uint8_t(v);
        mem[at + 1] = uint8_t(v >> 8);
    };
    mem[kMode] = uint8_t(mode_);
    word(kColumns, uint16_t(columns_));
    word(kPageSize, page_size());
    word(kPageOffset, uint16_t(active_page_ * page_size()));
    mem[kActivePage] = uint8_t(active_page_);
    word(kCrtcPort, mode_ == 7 ? 0x3B4 : 0x3D4);
    mem[kRowsLess1] = uint8_t(rows_ - 1);
    word(kCharHeight, uint16_t(font_height_));
}

uint32_t VideoAdapter::cell_address(int page, int x, int y) const {
    uint16_t offset = uint16_t(page * page_size() + 2 * (y * columns_ + x));
    return Machine::linear(uint16_t(segment_base() >> 4), offset);
}

VideoAdapter::Cell VideoAdapter::cell(int x, int y) const {
    if (x < 0 || y < 0 || x >= columns_ || y >= rows_)
        return Cell{kBlank, kGrey};
    uint32_t a = cell_address(active_page_, x, y);
    const uint8_t *mem = m_.memory();
    return Cell{mem[a], mem[(a + 1) & (Machine::kMemorySize - 1)]};
}

int VideoAdapter::cursor_x(int page) const {
    return m_.memory()[kCursors + 2 * page];
}
int VideoAdapter::cursor_y(int page) const {
    return m_.memory()[kCursors + 2 * page + 1];
}

VideoAdapter::Cursor VideoAdapter::cursor() const {
    bool shown = (m_.memory()[kCursorShape + 1] & 0x20) == 0;
    return Cursor{cursor_x(active_page_), cursor_y(active_page_), shown};
}

void VideoAdapter::set_cursor(int page, int x, int y) {
    uint8_t *mem = m_.memory();
    mem[kCursors + 2 * page] = uint8_t(x);
    mem[kCursors + 2 * page + 1] = uint8_t(y);
    ++generation_;
}

// --- INT 10h ---------------------------------------------------------------

void VideoAdapter::video_bios(Registers &r) {
    m_.changed();
    switch (r.ah) {
    case 0x00:
        set_mode(r.al);
        break;
    case 0x01: // cursor shape: start line in CH (bit 5 hides it), end line in CL
        m_.memory()[kCursorShape] = r.cl;
        m_.memory()[kCursorShape + 1] = r.ch;
        ++generation_;
        break;
    case 0x02:
        if (r.bh < kPages)
            set_cursor(r.bh, r.dl, r.dh);
        break;
    case 0x03:
        if (r.bh < kPages) {
            r.dl = uint8_t(cursor_x(r.bh));
            r.dh = uint8_t(cursor_y(r.bh));
        }
        r.cl = m_.memory()[kCursorShape];
        r.ch = m_.memory()[kCursorShape + 1];
        break;
    case 0x05:
        if (r.al < kPages && uint32_t(r.al) * page_size() < kWindow) {
            active_page_ = r.al;
            write_data_area();
            ++generation_;
        }
        break;
    case 0x06:
    case 0x07:
        scroll(r.ah == 0x06, r.al, r.bh, r.ch, r.cl, r.dh, r.dl);
        break;
    case 0x08: {
        int page = r.bh < kPages ? r.bh : active_page_;
        uint32_t a = cell_address(page, cursor_x(page), cursor_y(page));
        r.al = m_.memory()[a];
        r.ah = m_.memory()[(a + 1) & (Machine::kMemorySize - 1)];
        break;
    }
    case 0x09:
    case 0x0A: {
        // CX cells from the cursor on, in memory order as the BIOS writes them; the cursor stays.
        int page = r.bh < kPages ? r.bh : active_page_;
        unsigned count = unsigned(r.ch) << 8 | r.cl;
        uint16_t offset =
            uint16_t(page * page_size() + 2 * (cursor_y(page) * columns_ + cursor_x(page)));
        uint16_t segment = uint16_t(segment_base() >> 4);
        for (unsigned i = 0; i < count; ++i, offset = uint16_t(offset + 2)) {
            m_.write_byte(Machine::linear(segment, offset), r.al);
            if (r.ah == 0x09)
                m_.write_byte(Machine::linear(segment, uint16_t(offset + 1)), r.bl);
        }
        break;
    }
    case 0x0E:
        teletype(r.al);
        break;
    case 0x0F:
        r.al = uint8_t(mode_);
        r.ah = m_.memory()[kColumns];
        r.bh = uint8_t(active_page_);
        break;
    case 0x11:
        load_font(r.al);
        break;
    default:
        break; // not a text adapter's business here: left alone, as an unknown call
    }
}

void VideoAdapter::set_mode(uint8_t al) {
    int mode = al & 0x7F;
    switch (mode) {
    case 0:
    case 1:
        mode_columns_ = 40;
        break;
    case 2:
    case 3:
    case 7:
        mode_columns_ = 80;
        break;
    default:
        return; // graphics modes: this adapter shows text only, so the call changes nothing
    }
    mode_ = mode;
    font_height_ = 16;
    mode_rows_ = kScanLines / font_height_;
    active_page_ = 0;
    lay_out();
    write_data_area();
    for (int page = 0; page < kPages; ++page)
        set_cursor(page, 0, 0);
    m_.memory()[kCursorShape] = 0x07;
    m_.memory()[kCursorShape + 1] = 0x06;
    if ((al & 0x80) == 0) {
        uint8_t *mem = m_.memory();
        for (uint32_t a = segment_base(); a < segment_base() + kWindow; a += 2) {
            mem[a] = kBlank;
            mem[a + 1] = kGrey;
        }
    }
    ++generation_;
}

// The ROM fonts with the row count recalculated, as a VGA does: 8x8 gives 50 rows, 8x14 gives
// 28, 8x16 gives 25. The screen keeps its contents. Loads without the recalculation (AL below
// 10h) change only glyph shapes, which a terminal cannot show, so they do nothing here.
void VideoAdapter::load_font(uint8_t al) {
    int height;
    switch (al) {
    case 0x11:
        height = 14;
        break;
    case 0x12:
        height = 8;
        break;
    case 0x14:
    case 0x16: // the 9x16 font: 16 lines like 8x16
        height = 16;
        break;
    default:
        return;
    }
    font_height_ = height;
    mode_rows_ = kScanLines / height;
    lay_out();
    write_data_area();
    ++generation_;
}

void VideoAdapter::put(uint32_t address, uint8_t ch, int attr) {
    m_.write_byte(address, ch);
    if (attr >= 0)
        m_.write_byte((address + 1) & (Machine::kMemorySize - 1), uint8_t(attr));
}

// Functions 06h and 07h: lines 0, or more than the window holds, blank it all. The window is
// cut at the screen's edge; an empty window does nothing.
void VideoAdapter::scroll(bool up, int lines, uint8_t attr, int top, int left, int bottom,
                          int right) {
    right = std::min(right, columns_ - 1);
    bottom = std::min(bottom, rows_ - 1);
    if (left > right || top > bottom)
        return;
    int height = bottom - top + 1;
    if (lines == 0 || lines > height)
        lines = height;
    const uint8_t *mem = m_.memory();
    auto copy_row = [&](int to, int from) {
        for (int x = left; x <= right; ++x) {
            uint32_t src = cell_address(active_page_, x, from);
            put(cell_address(active_page_, x, to), mem[src], mem[src + 1]);
        }
    };
    auto blank_row = [&](int y) {
        for (int x = left; x <= right; ++x)
            put(cell_address(active_page_, x, y), kBlank, attr);
    };
    if (up) {
        for (int y = top; y + lines <= bottom; ++y)
            copy_row(y, y + lines);
        for (int y = bottom - lines + 1; y <= bottom; ++y)
            blank_row(y);
    } else {
        for (int y = bottom; y - lines >= top; --y)
            copy_row(y, y - lines);
        for (int y = top; y < top + lines; ++y)
            blank_row(y);
    }
}

// Function 0Eh: the bell rings without writing; BS, CR and LF move the cursor; other characters
// are written in the cell's attribute and the cursor moves on, wrapping and scrolling the page.
void VideoAdapter::teletype(uint8_t ch) {
    int page = active_page_;
    int x = cursor_x(page), y = cursor_y(page);
    switch (ch) {
    case 0x07:
        ++bells_;
        if (on_bell)
            on_bell();
        return;
    case 0x08:
        if (x > 0)
            --x;
        break;
    case 0x0A:
        ++y;
        break;
    case 0x0D:
        x = 0;
        break;
    default:
        put(cell_address(page, x, y), ch, -1);
        if (++x >= columns_) {
            x = 0;
            ++y;
        }
        break;
    }
    if (y >= rows_) {
        y = rows_ - 1;
        // The new row takes the attribute found at the cursor, as the BIOS does.
        uint8_t attr = m_.memory()[cell_address(page, x, y) + 1];
        scroll(true, 1, attr, 0, 0, rows_ - 1, columns_ - 1);
    }
    set_cursor(page, x, y);
}

} // namespace pc
