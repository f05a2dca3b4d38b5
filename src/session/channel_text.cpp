#include "session/channel_text.h"

static const char *skip_blanks(const char *p) {
    while (*p == ' ')
        ++p;
    return p;
}

static const char *skip_word(const char *p) {
    while (*p != ' ' && *p != '\0')
        ++p;
    return p;
}

static int hex_digit_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1; // lower-case letters end the number too
}

int32_t decimal_value(const char *text) {
    const char *p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    int negative = 0;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    uint32_t value = 0;
    while (*p >= '0' && *p <= '9')
        value = value * 10 + uint32_t(*p++ - '0');
    return int32_t(negative ? 0u - value : value);
}

void parse_channel_text(const char *text, int16_t *channel, uint16_t *port, int16_t *irq) {
    // A text of fewer than four characters has no channel digit; what lies past its end in the
    // buffer is stale, so it is taken as channel 0, which the driver refuses to open.
    int length = 0;
    while (length < 4 && text[length] != '\0')
        ++length;
    *channel = length < 4 ? 0 : int16_t(text[3] - '0');

    const char *p = skip_blanks(text);
    p = skip_blanks(skip_word(p));
    p = skip_blanks(skip_word(p));
    uint16_t value = 0;
    for (int digit; (digit = hex_digit_value(*p)) >= 0; ++p)
        value = uint16_t(value * 16 + digit);
    *port = value;

    p = skip_blanks(skip_word(skip_blanks(p)));
    *irq = int16_t(decimal_value(p));
}
