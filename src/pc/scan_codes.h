// The PC keyboard's scan codes, as the BIOS puts them in the high byte of a keystroke (the
// low byte is the ASCII code, 0 for a key that has none).
#pragma once

#include <cstdint>

namespace pc::scan {

constexpr uint8_t Esc = 0x01;
constexpr uint8_t Backspace = 0x0E;
constexpr uint8_t Tab = 0x0F; // Shift-Tab too, with ASCII 0
constexpr uint8_t Enter = 0x1C;
constexpr uint8_t Space = 0x39;

constexpr uint8_t F1 = 0x3B; // F1 to F10 follow one another
constexpr uint8_t F10 = 0x44;
constexpr uint8_t F11 = 0x85;
constexpr uint8_t F12 = 0x86;

constexpr uint8_t Home = 0x47;
constexpr uint8_t Up = 0x48;
constexpr uint8_t PageUp = 0x49;
constexpr uint8_t Left = 0x4B;
constexpr uint8_t KeypadCentre = 0x4C; // keypad 5 without Num Lock
constexpr uint8_t Right = 0x4D;
constexpr uint8_t End = 0x4F;
constexpr uint8_t Down = 0x50;
constexpr uint8_t PageDown = 0x51;
constexpr uint8_t Insert = 0x52;
constexpr uint8_t Delete = 0x53;

// The letter keys, row by row from the top: Q to P, A to L, Z to M. Alt and a letter gives
// ASCII 0 with the letter key's scan code.
constexpr uint8_t TopLetterRow = 0x10;    // Q W E R T Y U I O P
constexpr uint8_t MiddleLetterRow = 0x1E; // A S D F G H J K L
constexpr uint8_t BottomLetterRow = 0x2C; // Z X C V B N M

// Alt and the top row's keys have codes of their own: Alt+1 to Alt+9, then Alt+0, Alt+-,
// Alt+=.
constexpr uint8_t Alt1 = 0x78;
constexpr uint8_t Alt0 = 0x81;
constexpr uint8_t AltMinus = 0x82;
constexpr uint8_t AltEquals = 0x83;

// Alt and the punctuation keys (the enhanced keyboard's): their own scan codes.
constexpr uint8_t LeftBracket = 0x1A;
constexpr uint8_t RightBracket = 0x1B;
constexpr uint8_t Semicolon = 0x27;
constexpr uint8_t Apostrophe = 0x28;
constexpr uint8_t Backquote = 0x29;
constexpr uint8_t Backslash = 0x2B;
constexpr uint8_t Comma = 0x33;
constexpr uint8_t Period = 0x34;
constexpr uint8_t Slash = 0x35;

// A keystroke: the scan code in the high byte, ASCII in the low one.
constexpr uint16_t key(uint8_t scan_code, uint8_t ascii = 0) {
    return uint16_t(scan_code << 8 | ascii);
}

} // namespace pc::scan
