/*
 * Turns the text of an AT line into AtCommand records, applies those that only touch settings, and
 * frames the answers for the computer. parse_at_line checks the number of a plain command against
 * highest(), so apply_setting can narrow it to a byte without a check of its own; register numbers
 * and values pass the parser and are judged in apply_setting. Both format functions take their
 * line ends from S3 and S4, so a changed register shows in the next answer.
 */
#include "pc/host/modem/modem_command.h"

#include <cstdio>

namespace pc {

// Registers not set here keep the zero of their initializer; with S0 at 0, ring() does not answer
// by itself.
ModemSettings::ModemSettings() {
    s[S_ESCAPE] = '+';
    s[S_CR] = 13;
    s[S_LF] = 10;
    s[S_BS] = 8;
    s[6] = 2; // dial tone wait
    s[S_CARRIER_WAIT] = 50;
    s[8] = 2;   // comma pause
    s[9] = 6;   // carrier detect time
    s[10] = 14; // carrier loss time
    s[11] = 95; // touch tone duration
    // 50 fiftieths make one second: online_byte() multiplies by 20000 to get 1,000,000
    // microseconds.
    s[S_GUARD] = 50;
    s[S_DTR_DELAY] = 5;
}

namespace {

char upper(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}
bool digit(char c) {
    return c >= '0' && c <= '9';
}

struct Cursor {
    std::string_view text;
    size_t at = 0;
    void skip_blanks() {
        while (at < text.size() && text[at] == ' ')
            ++at;
    }
    bool done() {
        skip_blanks();
        return at >= text.size();
    }
    // Needs a character left: callers check done() or peek() first, as there is no bounds check
    // here.
    char take() { return upper(text[at++]); }
    // Gives 0 at the end of the text, which matches no digit or operator, so callers need no
    // separate end check.
    char peek() {
        skip_blanks();
        return at < text.size() ? upper(text[at]) : 0;
    }
    // Digits, blanks between them ignored; capped so no number can overflow.
    bool number(int &value) {
        bool any = false;
        value = 0;
        while (digit(peek())) {
            // peek() has moved past blanks, so at stands on the digit. With value held to 9999, a
            // step reaches 99999 at most: 12345 goes 1234, 12345, then 9999.
            value = value * 10 + (text[at++] - '0');
            if (value > 9999)
                value = 9999;
            any = true;
        }
        return any;
    }
};

// The highest number each plain command takes; -1 for a letter that is no command.
int highest(char letter, bool amp) {
    if (amp) {
        switch (letter) {
        case 'C':
            return 1;
        case 'D':
            return 3;
        case 'F':
        case 'W':
            return 0;
        case 'K':
            return 6;
        }
        return -1;
    }
    switch (letter) {
    case 'A':
    case 'Z':
        return 0;
    case 'E':
    case 'H':
    case 'O':
    case 'Q':
    case 'V':
        return 1;
    case 'L':
    case 'M':
        return 3;
    case 'X':
        return 4;
    case 'I':
        return 9;
    }
    return -1;
}

} // namespace

bool parse_at_line(std::string_view text, std::vector<AtCommand> &commands) {
    Cursor c{text};
    while (!c.done()) {
        AtCommand cmd;
        char letter = c.take();
        if (letter == '&') {
            if (c.done())
                return false;
            cmd.amp = true;
            letter = c.take();
        }
        cmd.letter = letter;
        if (!cmd.amp && letter == 'D') {
            if (c.peek() == 'T' || c.peek() == 'P')
                c.take();
            c.skip_blanks();
            // Cut from the text itself, not through take(), so a host name keeps its case.
            cmd.dial = std::string(text.substr(c.at));
            commands.push_back(cmd);
            return true;
        }
        if (!cmd.amp && (letter == 'S' || letter == '=' || letter == '?')) {
            // Sn selects register n; "=v" sets and "?" reads the selected one.
            cmd.letter = 'S';
            if (letter == 'S')
                cmd.has_number = c.number(cmd.number);
            if (letter == 'S' && !cmd.has_number)
                return false;
            // A bare "=" or "?" is its own operator and leaves has_number false, so apply_setting
            // uses the register selected before. In "S0=2", number is 0, the operator is peeked at
            // and then taken, and value becomes 2.
            char op = letter == 'S' ? c.peek() : letter;
            if (op == '=' || op == '?') {
                if (letter == 'S')
                    c.take();
                cmd.op = op;
                // With no digits after it, "=" stores 0, so "S0=" reads as "S0=0".
                if (op == '=')
                    c.number(cmd.value);
            }
            commands.push_back(cmd);
            continue;
        }
        cmd.has_number = c.number(cmd.number);
        // A missing number counts as 0, so "E" is E0. "X5" is over its top of 4 and ends the parse
        // with false.
        int top = highest(letter, cmd.amp);
        if (top < 0 || cmd.number > top)
            return false;
        commands.push_back(cmd);
    }
    return true;
}

int apply_setting(const AtCommand &cmd, ModemSettings &s, int &current_register,
                  std::string &info) {
    if (cmd.amp) {
        switch (cmd.letter) {
        case 'C':
            s.dcd_mode = uint8_t(cmd.number);
            return 1;
        case 'D':
            s.dtr_mode = uint8_t(cmd.number);
            return 1;
        case 'K':
            s.flow = uint8_t(cmd.number);
            return 1;
        case 'F':
            // Replaces registers and switches together; current_register lies outside the struct
            // and stays as it was.
            s = ModemSettings{};
            return 1;
        }
        return -1;
    }
    switch (cmd.letter) {
    case 'E':
        s.echo = cmd.number == 1;
        return 1;
    case 'Q':
        s.quiet = cmd.number == 1;
        return 1;
    case 'V':
        s.verbose = cmd.number == 1;
        return 1;
    case 'X':
        s.results = uint8_t(cmd.number);
        return 1;
    case 'L':
        s.volume = uint8_t(cmd.number);
        return 1;
    case 'M':
        s.speaker = uint8_t(cmd.number);
        return 1;
    case 'S': {
        int reg = cmd.has_number ? cmd.number : current_register;
        if (reg < 0 || reg >= kModemRegisters)
            return 0;
        // Selected before the value is checked: "S7=300" gives 0, but a later "?" reads register
        // 7.
        current_register = reg;
        if (cmd.op == '=') {
            if (cmd.value > 255)
                return 0;
            s.s[reg] = uint8_t(cmd.value);
        } else if (cmd.op == '?') {
            char text[8];
            // Three digits with leading zeros: 2 reads as 002.
            std::snprintf(text, sizeof text, "%03u", s.s[reg]);
            info += format_info(text, s);
        }
        return 1;
    }
    }
    // A, D, H, I, O and Z parse too but are not handled here; -1 hands them back to the caller.
    return -1;
}

namespace {

const char *result_words(ModemResult r) {
    switch (r) {
    case ModemResult::Ok:
        return "OK";
    case ModemResult::Connect:
        return "CONNECT";
    case ModemResult::Ring:
        return "RING";
    case ModemResult::NoCarrier:
        return "NO CARRIER";
    case ModemResult::Error:
        return "ERROR";
    case ModemResult::Busy:
        return "BUSY";
    }
    return "ERROR";
}

// The extended CONNECT codes of the usual modems, for the speeds a PC UART runs at.
int connect_code(unsigned speed) {
    static const struct {
        unsigned speed;
        int code;
    } codes[] = {{1200, 5},   {2400, 10},  {4800, 11},  {9600, 12},  {7200, 13},
                 {14400, 15}, {19200, 16}, {38400, 17}, {57600, 18}, {115200, 19}};
    for (auto &c : codes)
        if (c.speed == speed)
            return c.code;
    // A speed outside the table gets the number of plain CONNECT.
    return 1;
}

} // namespace

std::string format_result(ModemResult r, unsigned speed, const ModemSettings &s) {
    if (s.quiet)
        return {};
    // Done before either form is built, so below X3 the words are NO CARRIER and the digit is 3,
    // not 7.
    if (r == ModemResult::Busy && s.results < 3)
        r = ModemResult::NoCarrier;
    bool with_speed = r == ModemResult::Connect && s.results > 0 && speed > 0;
    std::string out;
    if (s.verbose) {
        char line[32];
        // Without a speed the format ignores the last argument, which printf allows.
        std::snprintf(line, sizeof line, with_speed ? "%s %u" : "%s", result_words(r), speed);
        out += char(s.s[S_CR]);
        out += char(s.s[S_LF]);
        out += line;
        out += char(s.s[S_CR]);
        out += char(s.s[S_LF]);
    } else {
        // At 9600 a CONNECT gives 12 and CR; under X0, or with speed 0, it gives 1 and CR.
        out = std::to_string(with_speed ? connect_code(speed) : int(r));
        out += char(s.s[S_CR]);
    }
    return out;
}

std::string format_info(std::string_view text, const ModemSettings &s) {
    std::string out;
    // Only the leading CR LF depends on V; the closing pair is added in both modes. Quiet is not
    // looked at, so S? still answers under Q1.
    if (s.verbose) {
        out += char(s.s[S_CR]);
        out += char(s.s[S_LF]);
    }
    out += text;
    out += char(s.s[S_CR]);
    out += char(s.s[S_LF]);
    return out;
}

} // namespace pc
