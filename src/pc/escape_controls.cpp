/*
 * Walks the text once and builds a copy for the terminal: printable ASCII and the sequences the
 * helper accepts are copied as they are, and other bytes become four characters, such as \x1b for
 * ESC. When the helper answers 0, only one byte is escaped and the walk goes on at the very next
 * one.
 */
#include "pc/escape_controls.h"

namespace pc {

namespace {

// The length of the well-formed UTF-8 sequence at text[i] that is not a C1 control, or 0.
size_t printable_utf8_length(std::string_view text, size_t i) {
    auto byte = [&](size_t k) { return uint8_t(text[k]); };
    uint8_t lead = byte(i);
    size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k)
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
    // The shift leaves the lead's payload bits, 0x0F for length 3. E2 82 AC gives 0x2, then 0x82,
    // then 0x20AC.
    uint32_t code = lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k)
        code = code << 6 | (byte(i + k) & 0x3F);
    // Length 2 needs no test: a lead of C2 already gives at least 0x80.
    bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    bool c1 = code >= 0x80 && code <= 0x9F;
    bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    return overlong || c1 || surrogate || code > 0x10FFFF ? 0 : length;
}

} // namespace

std::string escape_controls(std::string_view text, bool keep_newlines) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        uint8_t c = uint8_t(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += char(c);
            ++i;
        } else if (c == '\n' && keep_newlines) {
            out += '\n';
            ++i;
        } else if (size_t n = c >= 0x80 ? printable_utf8_length(text, i) : 0) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
            ++i;
        }
    }
    return out;
}

} // namespace pc
