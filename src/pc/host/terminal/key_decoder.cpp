#include "pc/host/terminal/key_decoder.h"

#include "pc/bios_keyboard.h"
#include "pc/host/terminal/cp437.h"

namespace pc {

namespace {

constexpr uint16_t kEsc = 0x011B;

constexpr uint16_t scan(uint8_t code) {
    return uint16_t(code << 8);
}

// Final letters of CSI and SS3 sequences that name a key themselves.
struct LetterKey {
    uint8_t final_byte;
    uint16_t key;
};
constexpr LetterKey kLetterKeys[] = {
    {'A', scan(0x48)}, {'B', scan(0x50)}, {'C', scan(0x4D)}, {'D', scan(0x4B)}, // arrows
    {'a', scan(0x48)}, {'b', scan(0x50)}, {'c', scan(0x4D)}, {'d', scan(0x4B)}, // rxvt, modified
    {'H', scan(0x47)}, {'F', scan(0x4F)}, {'E', scan(0x4C)}, {'G', scan(0x4C)}, // home, end, 5
    {'P', scan(0x3B)}, {'Q', scan(0x3C)}, {'R', scan(0x3D)}, {'S', scan(0x3E)}, // F1 to F4
    {'Z', scan(0x0F)},                                                          // Shift-Tab
};

// "CSI number ~" keys (rxvt also ends them in $, ^ or @ for the modifiers).
struct NumberKey {
    int number;
    uint16_t key;
};
constexpr NumberKey kNumberKeys[] = {
    {1, scan(0x47)},  {2, scan(0x52)},  {3, scan(0x53)},  {4, scan(0x4F)},  {5, scan(0x49)},
    {6, scan(0x51)},  {7, scan(0x47)},  {8, scan(0x4F)},  {11, scan(0x3B)}, {12, scan(0x3C)},
    {13, scan(0x3D)}, {14, scan(0x3E)}, {15, scan(0x3F)}, {17, scan(0x40)}, {18, scan(0x41)},
    {19, scan(0x42)}, {20, scan(0x43)}, {21, scan(0x44)}, {23, scan(0x85)}, {24, scan(0x86)},
};

// The keypad in application mode sends SS3 and a letter from 'j' for its character keys.
constexpr const char kKeypadChars[] = "*+,-./0123456789";

bool is_final(uint8_t b) {
    return b >= 0x40 && b <= 0x7E;
}

} // namespace

void KeyDecoder::feed(const uint8_t *bytes, size_t count) {
    for (size_t i = 0; i < count; ++i)
        byte(bytes[i]);
}

void KeyDecoder::reset() {
    state_ = Ground;
    length_ = 0;
    continuation_ = 0;
}

// What waits alone is a key of its own: Esc, or Esc and the introducer typed quickly (as Alt
// and a key send them). A sequence cut off after that is a broken one, and is dropped.
void KeyDecoder::timeout() {
    State was = state_;
    size_t length = length_;
    reset();
    if (was == Escape)
        key(kEsc);
    else if ((was == Csi || was == Ss3) && length == 0) {
        key(kEsc);
        ground(was == Csi ? '[' : 'O');
    }
}

void KeyDecoder::byte(uint8_t b) {
    switch (state_) {
    case Ground:
        ground(b);
        return;
    case Escape:
        if (b == '[' || b == 'O') {
            state_ = b == '[' ? Csi : Ss3;
            length_ = 0;
            first_number_ = -1;
            past_first_ = false;
            private_ = false;
            return;
        }
        // Esc and then a key that starts no sequence: both keys, in order.
        state_ = Ground;
        key(kEsc);
        ground(b);
        return;
    case Csi:
        if (length_ == 0 && b == '[') { // the Linux console's F1 to F5
            state_ = LinuxFunction;
            return;
        }
        [[fallthrough]];
    case Ss3:
        ++length_;
        if (b >= '0' && b <= '9') {
            if (!past_first_)
                first_number_ = (first_number_ < 0 ? 0 : first_number_ * 10) + (b - '0');
            if (first_number_ > 9999)
                first_number_ = 9999;
            return;
        }
        if (b == ';' || b == ':') {
            past_first_ = true;
            return;
        }
        if (b == '<' || b == '=' || b == '>' || b == '?') { // a report, not a key
            past_first_ = true;
            private_ = true;
            return;
        }
        if (state_ == Csi && b == '$') { // rxvt's Shift forms end in it
            state_ = Ground;
            finish_csi(b);
            return;
        }
        if (b >= 0x20 && b <= 0x2F) { // intermediate bytes
            past_first_ = true;
            return;
        }
        if (state_ == Csi && is_final(b)) {
            state_ = Ground;
            finish_csi(b);
            return;
        }
        if (state_ == Ss3 && is_final(b)) {
            state_ = Ground;
            finish_ss3(b);
            return;
        }
        // Not a sequence byte at all (a control character): the sequence is broken; the byte
        // is a key of its own.
        state_ = Ground;
        ground(b);
        return;
    case LinuxFunction:
        state_ = Ground;
        if (b >= 'A' && b <= 'E')
            key(scan(uint8_t(0x3B + (b - 'A'))));
        return;
    case Utf8:
        if ((b & 0xC0) != 0x80) { // not a continuation: drop what came, take the byte anew
            state_ = Ground;
            ground(b);
            return;
        }
        code_point_ = code_point_ << 6 | (b & 0x3F);
        if (--continuation_ == 0) {
            state_ = Ground;
            int pc_byte = cp437_from_code_point(code_point_);
            if (pc_byte >= 0)
                key(uint16_t(
                    pc_byte)); // typed characters of the PC set, without a key of their own
        }
        return;
    }
}

void KeyDecoder::ground(uint8_t b) {
    if (b == 0x1B) {
        state_ = Escape;
        return;
    }
    if (b == 0x7F) { // what terminals send for Backspace
        key(0x0E08);
        return;
    }
    if (b < 0x80) {
        key(BiosKeyboard::key_for_ascii(b));
        return;
    }
    // A UTF-8 lead byte; anything else from the high half is dropped.
    if (b >= 0xC2 && b <= 0xDF) {
        continuation_ = 1;
        code_point_ = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        continuation_ = 2;
        code_point_ = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        continuation_ = 3;
        code_point_ = b & 0x07;
    } else {
        return;
    }
    state_ = Utf8;
}

// Unknown sequences are skipped whole.
void KeyDecoder::finish_csi(uint8_t final_byte) {
    if (private_)
        return;
    if (final_byte == '~' || final_byte == '$' || final_byte == '^' || final_byte == '@') {
        for (const NumberKey &k : kNumberKeys)
            if (k.number == first_number_) {
                key(k.key);
                return;
            }
        return;
    }
    // Letter keys carry no number but 1 (the modifiers follow it).
    if (first_number_ > 1)
        return;
    for (const LetterKey &k : kLetterKeys)
        if (k.final_byte == final_byte) {
            key(k.key);
            return;
        }
}

void KeyDecoder::finish_ss3(uint8_t final_byte) {
    if (private_)
        return;
    if (final_byte == 'M') {
        key(BiosKeyboard::key_for_ascii('\r'));
        return;
    }
    if (final_byte >= 'j' && final_byte <= 'y') {
        key(BiosKeyboard::key_for_ascii(uint8_t(kKeypadChars[final_byte - 'j'])));
        return;
    }
    for (const LetterKey &k : kLetterKeys)
        if (k.final_byte == final_byte) {
            key(k.key);
            return;
        }
}

} // namespace pc
