#include "pc/bios_keyboard.h"

#include <cstring>

namespace pc {

namespace {

BiosKeyboard *installed = nullptr;

void int16(Registers &r) {
    if (installed != nullptr)
        installed->keyboard_bios(r);
}

// Scan codes of the printable characters, unshifted and shifted, on a US keyboard.
struct ScanRow {
    const char *chars;
    uint8_t first_scan;
};
constexpr ScanRow kRows[] = {
    {"1234567890-=", 0x02}, {"!@#$%^&*()_+", 0x02},  {"qwertyuiop[]", 0x10}, {"QWERTYUIOP{}", 0x10},
    {"asdfghjkl;'`", 0x1E}, {"ASDFGHJKL:\"~", 0x1E}, {"zxcvbnm,./", 0x2C},   {"ZXCVBNM<>?", 0x2C},
};

uint8_t scan_of_printable(uint8_t c) {
    if (c == ' ')
        return 0x39;
    if (c == '\\' || c == '|')
        return 0x2B;
    for (const ScanRow &row : kRows)
        if (const char *p = std::strchr(row.chars, c); p != nullptr && c != 0)
            return uint8_t(row.first_scan + (p - row.chars));
    return 0;
}

} // namespace

BiosKeyboard::BiosKeyboard(Machine &m, size_t capacity) : m_(m), capacity_(capacity) {
    installed = this;
    m_.keyboard = this;
    m_.set_vector(0x16, m_.rom_address(int16));
}

BiosKeyboard::~BiosKeyboard() {
    if (installed == this)
        installed = nullptr;
    if (m_.keyboard == this)
        m_.keyboard = nullptr;
}

bool BiosKeyboard::push(uint16_t key) {
    if (keys_.size() >= capacity_)
        return false;
    keys_.push_back(key);
    m_.changed();
    return true;
}

uint16_t BiosKeyboard::take_key() {
    if (keys_.empty())
        return 0;
    uint16_t key = keys_.front();
    keys_.pop_front();
    m_.changed();
    return key;
}

bool BiosKeyboard::take_break() {
    bool seen = break_seen_;
    break_seen_ = false;
    return seen;
}

uint16_t BiosKeyboard::key_for_ascii(uint8_t ascii) {
    uint8_t scan;
    switch (ascii) {
    case 0x00:
        return 0x0300; // Ctrl-@
    case 0x08:
    case 0x7F:
        scan = 0x0E;
        break;
    case 0x09:
        scan = 0x0F;
        break;
    case 0x0A:
    case 0x0D:
        scan = 0x1C;
        break;
    case 0x1B:
        scan = 0x01;
        break;
    case 0x1C:
        scan = 0x2B;
        break;
    case 0x1D:
        scan = 0x1B;
        break;
    case 0x1E:
        scan = 0x07;
        break;
    case 0x1F:
        scan = 0x0C;
        break;
    default:
        if (ascii >= 0x01 && ascii <= 0x1A)
            scan = scan_of_printable(uint8_t('a' + ascii - 1)); // Ctrl and a letter
        else if (ascii < 0x80)
            scan = scan_of_printable(ascii);
        else
            scan = 0; // typed as Alt and digits: no key of its own
        break;
    }
    return uint16_t(scan << 8 | ascii);
}

// INT 16h. The BIOS enables interrupts while it waits for a key, so devices go on working.
void BiosKeyboard::keyboard_bios(Registers &r) {
    switch (r.ah) {
    case 0x00:
    case 0x10: {
        bool saved = m_.interrupt_flag();
        m_.set_interrupt_flag(true);
        while (keys_.empty()) {
            if (on_empty_wait)
                on_empty_wait();
            m_.idle();
        }
        m_.set_interrupt_flag(saved);
        uint16_t key = take_key();
        r.ah = uint8_t(key >> 8);
        r.al = uint8_t(key);
        break;
    }
    case 0x01:
    case 0x11: {
        // No flags in Registers: AX 0 stands for the zero flag's "no key".
        uint16_t key = peek_key();
        r.ah = uint8_t(key >> 8);
        r.al = uint8_t(key);
        break;
    }
    case 0x02:
    case 0x12:
        r.al = 0; // no shift key is held as far as a terminal can tell
        break;
    default:
        break;
    }
}

} // namespace pc
