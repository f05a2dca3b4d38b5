#include "pc/host/terminal/cp437.h"

namespace pc {

namespace {

// clang-format off
constexpr const char *kGlyphs[256] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
    " ", "!", "\"", "#", "$", "%", "&", "'", "(", ")", "*", "+", ",", "-", ".", "/",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ":", ";", "<", "=", ">", "?",
    "@", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",
    "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "[", "\\", "]", "^", "_",
    "`", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",
    "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "{", "|", "}", "~", "⌂",
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00A0",
};

// The nearest ASCII for each glyph, for a terminal whose charset cannot show it: lines from
// + - | and =, blocks and shades as #, arrows as ^ v < >, the markers as > and <.
constexpr char kAscii[] =
    " oo*****#o#oodd*"
    "><|!PS-|^v><L-^v"
    " !\"#$%&'()*+,-./"
    "0123456789:;<=>?"
    "@ABCDEFGHIJKLMNO"
    "PQRSTUVWXYZ[\\]^_"
    "`abcdefghijklmno"
    "pqrstuvwxyz{|}~^"
    "CueaaaaceeeiiiAA"
    "EaAooouuyOUcLYPf"
    "aiounNao?--%%!<>"
    "###|++++++|+++++"
    "++++-++++++++=++"
    "+++++++++++#####"
    "aBGnEoutOOOd8oen"
    "=+><()/~o..vn2# ";
// clang-format on

uint32_t decode(const char *s) {
    // Through uint8_t first: where char is signed, a byte such as 0xC3 would otherwise widen to
    // 0xFFFFFFC3 and fail every range test below.
    auto b = [s](int i) { return uint32_t(uint8_t(s[i])); };
    if (b(0) < 0x80)
        return b(0);
    // "é" is C3 A9: 3 << 6 is 0xC0, and with 0x29 that makes 0xE9.
    if (b(0) < 0xE0)
        return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    if (b(0) < 0xF0)
        return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
}

} // namespace

const char *cp437_utf8(uint8_t byte) {
    return kGlyphs[byte];
}

uint32_t cp437_code_point(uint8_t byte) {
    return decode(kGlyphs[byte]);
}

char cp437_ascii(uint8_t byte) {
    return kAscii[byte];
}

// Byte 0x82 is "é", U+00E9, and gives 233; 0xB0 is a shade, U+2591, and gives -1. Plain ASCII lies
// below 0xA0 and gives -1 too, so a caller has to handle it separately.
int cp437_latin1(uint8_t byte) {
    uint32_t code_point = cp437_code_point(byte);
    return code_point >= 0xA0 && code_point <= 0xFF ? int(code_point) : -1;
}

int cp437_from_code_point(uint32_t code_point) {
    // Only the upper half is searched: U+00E9 gives 130, but "A" and the pictures below 32, such
    // as "§", give -1.
    for (int byte = 128; byte < 256; ++byte)
        if (decode(kGlyphs[byte]) == code_point)
            return byte;
    return -1;
}

} // namespace pc
