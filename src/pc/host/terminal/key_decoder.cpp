#include "pc/host/terminal/key_decoder.h"

#include "pc/bios_keyboard.h"
#include "pc/host/terminal/cp437.h"
#include "pc/scan_codes.h"

namespace pc {

namespace {

using scan::key;

constexpr uint16_t kEsc = key(scan::Esc, 0x1B);

// Final letters of CSI and SS3 sequences that name a key themselves.
struct LetterKey {
    uint8_t final_byte;
    uint16_t key;
};
constexpr LetterKey kLetterKeys[] = {
    {'A', key(scan::Up)},     {'B', key(scan::Down)},         {'C', key(scan::Right)},
    {'D', key(scan::Left)},   {'a', key(scan::Up)},           {'b', key(scan::Down)}, // rxvt
    {'c', key(scan::Right)},  {'d', key(scan::Left)},         {'H', key(scan::Home)},
    {'F', key(scan::End)},    {'E', key(scan::KeypadCentre)}, {'G', key(scan::KeypadCentre)},
    {'P', key(scan::F1)},     {'Q', key(scan::F1 + 1)},       {'R', key(scan::F1 + 2)},
    {'S', key(scan::F1 + 3)}, {'Z', key(scan::Tab)}, // Shift-Tab
};

// "CSI number ~" keys (rxvt also ends them in $, ^ or @ for the modifiers).
struct NumberKey {
    int number;
    uint16_t key;
};
constexpr NumberKey kNumberKeys[] = {
    {1, key(scan::Home)},    {2, key(scan::Insert)},  {3, key(scan::Delete)},
    {4, key(scan::End)},     {5, key(scan::PageUp)},  {6, key(scan::PageDown)},
    {7, key(scan::Home)},    {8, key(scan::End)},     {11, key(scan::F1)},
    {12, key(scan::F1 + 1)}, {13, key(scan::F1 + 2)}, {14, key(scan::F1 + 3)},
    {15, key(scan::F1 + 4)}, {17, key(scan::F1 + 5)}, {18, key(scan::F1 + 6)},
    {19, key(scan::F1 + 7)}, {20, key(scan::F1 + 8)}, {21, key(scan::F10)},
    {23, key(scan::F11)},    {24, key(scan::F12)},
};

// Bracketed paste: what comes between these is text, never keys.
constexpr int kPasteStart = 200, kPasteEnd = 201;

// The keypad in application mode sends SS3 and a letter from 'j' for its character keys.
constexpr const char kKeypadChars[] = "*+,-./0123456789";

bool is_final(uint8_t b) {
    return b >= 0x40 && b <= 0x7E;
}

// Alt and the key that types this character (shifted or not: the scan code is the key's), as
// the BIOS gives it; 0 for a character of no key.
uint16_t alt_key(uint8_t ch) {
    static constexpr const char *kRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static constexpr uint8_t kRowStarts[] = {scan::TopLetterRow, scan::MiddleLetterRow,
                                             scan::BottomLetterRow};
    static constexpr char kShifted[] = "!@#$%^&*()_+{}:\"~|<>?";
    static constexpr char kUnshifted[] = "1234567890-=[];'`\\,./";
    struct Punctuation {
        char ch;
        uint8_t scan_code;
    };
    static constexpr Punctuation kPunctuation[] = {
        {'-', scan::AltMinus},     {'=', scan::AltEquals},  {'[', scan::LeftBracket},
        {']', scan::RightBracket}, {';', scan::Semicolon},  {'\'', scan::Apostrophe},
        {'`', scan::Backquote},    {'\\', scan::Backslash}, {',', scan::Comma},
        {'.', scan::Period},       {'/', scan::Slash},
    };
    if (ch == ' ')
        return key(scan::Space, ' '); // the BIOS keeps the space for Alt+Space
    if (ch >= 'A' && ch <= 'Z')
        ch = uint8_t(ch - 'A' + 'a');
    for (size_t i = 0; kShifted[i] != '\0'; ++i)
        if (kShifted[i] == char(ch))
            ch = uint8_t(kUnshifted[i]);
    for (size_t row = 0; row < 3; ++row)
        for (size_t i = 0; kRows[row][i] != '\0'; ++i)
            if (kRows[row][i] == char(ch))
                return key(uint8_t(kRowStarts[row] + i));
    if (ch >= '1' && ch <= '9')
        return key(uint8_t(scan::Alt1 + (ch - '1')));
    if (ch == '0')
        return key(scan::Alt0);
    for (const Punctuation &p : kPunctuation)
        if (p.ch == char(ch))
            return key(p.scan_code);
    return 0;
}

} // namespace

void KeyDecoder::feed(const uint8_t *bytes, size_t count) {
    for (size_t i = 0; i < count; ++i)
        byte(bytes[i]);
}

void KeyDecoder::reset() {
    state_ = Ground;
    pasting_ = false;
    length_ = 0;
    continuation_ = 0;
}

// What waits alone is a key of its own: Esc, or Alt and the introducer's key ('[' or 'O'). A
// sequence cut off after that is a broken one, and is dropped.
void KeyDecoder::timeout() {
    State was = state_;
    size_t length = length_;
    state_ = Ground;
    length_ = 0;
    continuation_ = 0;
    if (was == Escape)
        function_key(kEsc);
    else if ((was == Csi || was == Ss3) && length == 0)
        function_key(alt_key(was == Csi ? '[' : 'O'));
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
        state_ = Ground;
        // Esc and a printable character at once: Alt and that key, as terminals send it.
        if (b >= 0x20 && b < 0x7F) {
            if (uint16_t alt = alt_key(b); alt != 0 && !pasting_) {
                function_key(alt);
                return;
            }
        }
        // Esc and then a key that starts no sequence: both keys, in order.
        function_key(kEsc);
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
            function_key(scan::key(uint8_t(scan::F1 + (b - 'A'))));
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
            if (pc_byte >= 0) // typed characters of the PC set, without a key of their own
                key(uint16_t(pc_byte));
        }
        return;
    }
}

void KeyDecoder::ground(uint8_t b) {
    if (b == 0x1B) {
        state_ = Escape;
        return;
    }
    if (pasting_ && (b < 0x20 || b == 0x7F))
        return;      // a paste is text: its newlines and other controls are no keys
    if (b == 0x7F) { // what terminals send for Backspace
        key(scan::key(scan::Backspace, 0x08));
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
    if (final_byte == '~' && (first_number_ == kPasteStart || first_number_ == kPasteEnd)) {
        pasting_ = first_number_ == kPasteStart;
        return;
    }
    if (final_byte == '~' || final_byte == '$' || final_byte == '^' || final_byte == '@') {
        for (const NumberKey &k : kNumberKeys)
            if (k.number == first_number_) {
                function_key(k.key);
                return;
            }
        return;
    }
    // Letter keys carry no number but 1 (the modifiers follow it).
    if (first_number_ > 1)
        return;
    for (const LetterKey &k : kLetterKeys)
        if (k.final_byte == final_byte) {
            function_key(k.key);
            return;
        }
}

void KeyDecoder::finish_ss3(uint8_t final_byte) {
    if (private_)
        return;
    if (final_byte == 'M') {
        function_key(BiosKeyboard::key_for_ascii('\r'));
        return;
    }
    if (final_byte >= 'j' && final_byte <= 'y') {
        function_key(BiosKeyboard::key_for_ascii(uint8_t(kKeypadChars[final_byte - 'j'])));
        return;
    }
    for (const LetterKey &k : kLetterKeys)
        if (k.final_byte == final_byte) {
            function_key(k.key);
            return;
        }
}

} // namespace pc
