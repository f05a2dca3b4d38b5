// The modem's command language: the settings an AT line changes (S-registers and switches),
// the parser of one line into commands, and the result codes in words or digits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

// S0 to S27 exist, as on the classic Hayes modems; a higher number is an error.
constexpr int kModemRegisters = 28;

enum ModemRegister : int {
    S_RINGS_TO_ANSWER = 0,
    S_RING_COUNT = 1,
    S_ESCAPE = 2,
    S_CR = 3,
    S_LF = 4,
    S_BS = 5,
    S_CARRIER_WAIT = 7, // seconds
    S_GUARD = 12,       // fiftieths of a second
    S_DTR_DELAY = 25,   // hundredths of a second
};

struct ModemSettings {
    uint8_t s[kModemRegisters] = {};
    bool echo = true;     // E
    bool verbose = true;  // V
    bool quiet = false;   // Q
    uint8_t results = 4;  // X: 0 plain CONNECT, below 3 BUSY reads NO CARRIER
    uint8_t dcd_mode = 1; // &C: 0 always on, 1 follows the carrier
    uint8_t dtr_mode = 2; // &D: 0 ignored, 1 command mode, 2 hang up, 3 hang up and reset
    uint8_t flow = 3;     // &K: 3 is RTS/CTS; the others leave every byte alone
    uint8_t volume = 1;   // L
    uint8_t speaker = 1;  // M
    ModemSettings();      // the factory settings (&F)
};

// One command of a line. Letters are upper case; '&' commands have amp set.
struct AtCommand {
    char letter = 0;
    bool amp = false;
    int number = 0; // the digits after the letter, 0 when none
    bool has_number = false;
    char op = 0;      // S: '=' to set, '?' to read, 0 to select only
    int value = 0;    // S: the value after '='
    std::string dial; // D: the rest of the line, T or P taken off
};

// Splits the text after "AT" into commands; blanks are ignored and D takes the rest of the
// line. False on text that is no command; the commands before it are kept.
bool parse_at_line(std::string_view text, std::vector<AtCommand> &commands);

// Runs a command that only changes settings or reads them: E, L, M, Q, S, V, X, &C, &D, &K,
// &F. The text it answers (S?) is appended to info. Gives 1 done, 0 ERROR, -1 not one of these.
int apply_setting(const AtCommand &command, ModemSettings &settings, int &current_register,
                  std::string &info);

enum class ModemResult { Ok = 0, Connect = 1, Ring = 2, NoCarrier = 3, Error = 4, Busy = 7 };

// A result as the computer gets it: verbose in CR LF, or its number and CR; nothing under Q1.
// speed is the UART's, for CONNECT (0: unknown).
std::string format_result(ModemResult result, unsigned speed, const ModemSettings &settings);
// Information text (I, S?) framed as the result lines are.
std::string format_info(std::string_view text, const ModemSettings &settings);

} // namespace pc
