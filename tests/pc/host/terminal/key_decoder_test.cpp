#include "pc/host/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uint16_t kUp = 0x4800, kDown = 0x5000, kRight = 0x4D00, kLeft = 0x4B00;
constexpr uint16_t kHome = 0x4700, kEnd = 0x4F00, kIns = 0x5200, kDel = 0x5300;
constexpr uint16_t kPgUp = 0x4900, kPgDn = 0x5100, kEsc = 0x011B;
constexpr uint16_t f(int n) {
    return uint16_t((n <= 10 ? 0x3A + n : 0x85 + n - 11) << 8);
}

struct Decoded {
    std::vector<uint16_t> keys;
    pc::KeyDecoder decoder{[this](uint16_t k) { keys.push_back(k); }};
    void feed(const std::string &bytes) {
        decoder.feed(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
};

std::vector<uint16_t> decode(const std::string &bytes) {
    Decoded d;
    d.feed(bytes);
    EXPECT_FALSE(d.decoder.waiting()) << "a whole sequence leaves nothing waiting";
    return d.keys;
}

TEST(KeyDecoder, SequencesOfEachTerminalFamily) {
    struct Case {
        const char *family, *bytes;
        uint16_t key;
    } cases[] = {
        // xterm and VTE: CSI cursor keys, SS3 in application mode, modifiers after "1;".
        {"xterm", "\x1b[A", kUp},
        {"xterm", "\x1b[B", kDown},
        {"xterm", "\x1b[C", kRight},
        {"xterm", "\x1b[D", kLeft},
        {"xterm", "\x1bOA", kUp},
        {"xterm", "\x1bOD", kLeft},
        {"xterm", "\x1b[H", kHome},
        {"xterm", "\x1b[F", kEnd},
        {"xterm", "\x1b[2~", kIns},
        {"xterm", "\x1b[3~", kDel},
        {"xterm", "\x1b[5~", kPgUp},
        {"xterm", "\x1b[6~", kPgDn},
        {"xterm", "\x1bOP", f(1)},
        {"xterm", "\x1bOS", f(4)},
        {"xterm", "\x1b[15~", f(5)},
        {"xterm", "\x1b[17~", f(6)},
        {"xterm", "\x1b[20~", f(9)},
        {"xterm", "\x1b[21~", f(10)},
        {"xterm", "\x1b[23~", f(11)},
        {"xterm", "\x1b[24~", f(12)},
        {"xterm", "\x1b[1;5C", kRight},
        {"xterm", "\x1b[1;2P", f(1)},
        {"xterm", "\x1b[21;5~", f(10)},
        {"xterm", "\x1b[3;3~", kDel},
        {"xterm", "\x1b[Z", 0x0F00},
        {"VTE", "\x1bOH", kHome},
        {"VTE", "\x1bOF", kEnd},
        {"VTE", "\x1b[1;5A", kUp},
        {"VTE", "\x1bOQ", f(2)},
        {"VTE", "\x1bOM", 0x1C0D},
        // tmux and screen.
        {"tmux", "\x1b[1~", kHome},
        {"tmux", "\x1b[4~", kEnd},
        {"tmux", "\x1bOR", f(3)},
        {"screen", "\x1b[21~", f(10)},
        // rxvt: Home and End as 7 and 8, F1 to F4 as numbers, modifiers as $ and ^.
        {"rxvt", "\x1b[7~", kHome},
        {"rxvt", "\x1b[8~", kEnd},
        {"rxvt", "\x1b[11~", f(1)},
        {"rxvt", "\x1b[14~", f(4)},
        {"rxvt", "\x1b[3$", kDel},
        {"rxvt", "\x1b[11^", f(1)},
        {"rxvt", "\x1b[a", kUp},
        {"rxvt", "\x1bOd", kLeft},
        // The Linux console.
        {"linux", "\x1b[[A", f(1)},
        {"linux", "\x1b[[E", f(5)},
        {"linux", "\x1b[G", 0x4C00},
        {"linux", "\x1b[3~", kDel},
    };
    for (const Case &c : cases) {
        std::vector<uint16_t> keys = decode(c.bytes);
        EXPECT_EQ(keys, std::vector<uint16_t>{c.key}) << c.family << " " << (c.bytes + 1);
    }
}

TEST(KeyDecoder, PlainBytesAsBiosKeystrokes) {
    struct Case {
        const char *bytes;
        std::vector<uint16_t> keys;
    } cases[] = {
        {"a", {0x1E61}},
        {"\x7f", {0x0E08}}, // what terminals send for Backspace
        {"\x08", {0x0E08}},
        {"\r", {0x1C0D}},
        {"\t", {0x0F09}},
        {"\x03", {0x2E03}},     // Ctrl-C: a keystroke, not a signal
        {"\xc3\xa9", {0x0082}}, // UTF-8 é is 82h in the PC's set
        {"\xe2\x96\x91", {0x00B0}},
        {"\xe2\x82\xac", {}},       // the euro sign has no PC character
        {"\xe9x", {0x2D78}},        // a Latin-1 byte is no UTF-8 lead: dropped, x kept
        {"\x1b\r", {kEsc, 0x1C0D}}, // Esc then a key that is no Alt key: both keys
        {"\x1b\x1b[A", {kEsc, kUp}},
        {"\x1b[99~p", {0x1970}},   // an unknown CSI sequence is skipped whole
        {"\x1b[?1;2cq", {0x1071}}, // so is a device report
        {"\x1b[1;5Xr", {0x1372}},  // and an unknown final letter
        {"\x1bOzs", {0x1F73}},     // an unknown SS3 key
        {"\x1b[5\x03", {0x2E03}},  // a control byte breaks a sequence and counts
    };
    for (const Case &c : cases)
        EXPECT_EQ(decode(c.bytes), c.keys) << c.bytes;
}

TEST(KeyDecoder, LoneEscWaitsForTheTimeout) {
    Decoded d;
    d.feed("\x1b");
    EXPECT_TRUE(d.keys.empty());
    EXPECT_TRUE(d.decoder.waiting());
    d.decoder.timeout();
    EXPECT_EQ(d.keys, std::vector<uint16_t>{kEsc});
    EXPECT_FALSE(d.decoder.waiting());
    d.decoder.timeout();
    EXPECT_EQ(d.keys.size(), 1u) << "a timeout with nothing waiting gives nothing";
}

TEST(KeyDecoder, SequenceSplitAcrossReads) {
    struct Case {
        std::vector<std::string> reads;
        uint16_t key;
    } cases[] = {
        {{"\x1b", "[A"}, kUp},     {{"\x1b[", "B"}, kDown},    {{"\x1b", "[1;5", "C"}, kRight},
        {{"\x1b[2", "1~"}, f(10)}, {{"\x1b", "O", "P"}, f(1)}, {{"\xc3", "\xa9"}, 0x0082},
    };
    for (const Case &c : cases) {
        Decoded d;
        for (size_t i = 0; i < c.reads.size(); ++i) {
            d.feed(c.reads[i]);
            if (i + 1 < c.reads.size()) {
                EXPECT_TRUE(d.keys.empty());
            }
        }
        EXPECT_EQ(d.keys, std::vector<uint16_t>{c.key});
    }
}

TEST(KeyDecoder, WhatTheTimeoutLeavesWaiting) {
    struct Case {
        const char *bytes;
        std::vector<uint16_t> keys;
    } cases[] = {
        {"\x1b[", {0x1A00}}, // Esc and [ at once: Alt+[
        {"\x1bO", {0x1800}}, // Alt+O
        {"\x1b[1;", {}},     // a sequence cut short is broken: dropped
    };
    for (const Case &c : cases) {
        Decoded d;
        d.feed(c.bytes);
        EXPECT_TRUE(d.decoder.waiting());
        d.decoder.timeout();
        EXPECT_EQ(d.keys, c.keys) << c.bytes + 1;
        d.feed("a");
        EXPECT_EQ(d.keys.back(), 0x1E61) << "the decoder is back in step";
    }
}

// Terminals send Alt and a key as Esc and the key; the PC gives ASCII 0 and the key's scan code.
TEST(KeyDecoder, EscAndAPrintableCharacterIsThatAltKey) {
    struct Case {
        const char *bytes;
        uint16_t key;
    } cases[] = {
        {"\x1b"
         "x",
         0x2D00},
        {"\x1b"
         "X",
         0x2D00},
        {"\x1b"
         "c",
         0x2E00},
        {"\x1b"
         "q",
         0x1000},
        {"\x1b"
         "p",
         0x1900},
        {"\x1b"
         "a",
         0x1E00},
        {"\x1b"
         "l",
         0x2600},
        {"\x1b"
         "z",
         0x2C00},
        {"\x1b"
         "m",
         0x3200},
        {"\x1b"
         "1",
         0x7800},
        {"\x1b"
         "9",
         0x8000},
        {"\x1b"
         "0",
         0x8100},
        {"\x1b"
         "!",
         0x7800},
        {"\x1b"
         "-",
         0x8200},
        {"\x1b"
         "=",
         0x8300},
        {"\x1b"
         "/",
         0x3500},
        {"\x1b"
         " ",
         0x3920},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(decode(c.bytes), std::vector<uint16_t>{c.key}) << c.bytes + 1;
        Decoded split; // the letter in the next read, within the wait
        split.feed("\x1b");
        split.feed(c.bytes + 1);
        EXPECT_EQ(split.keys, std::vector<uint16_t>{c.key}) << c.bytes + 1 << " read apart";
    }
    Decoded late; // after the wait it is Esc, and then the key
    late.feed("\x1b");
    late.decoder.timeout();
    late.feed("x");
    EXPECT_EQ(late.keys, (std::vector<uint16_t>{kEsc, 0x2D78}));
}

TEST(KeyDecoder, BracketedPasteIsTextOnly) {
    struct Case {
        std::vector<std::string> reads;
        std::vector<uint16_t> keys;
    } cases[] = {
        // Newlines, tabs, arrows and Esc inside a paste drive nothing; after it, keys again.
        {{"\x1b[200~a\r\nb\tc\x1b[A\x1b\x1b"
          "x\x7f\x1b[201~\r"},
         {0x1E61, 0x3062, 0x2E63, 0x2D78, 0x1C0D}},
        {{"\x1b[200~\xc3", "\xa9", "\x1b[2", "01~", "\x1bx"}, {0x0082, 0x2D00}},
    };
    for (const Case &c : cases) {
        Decoded d;
        for (const std::string &read : c.reads)
            d.feed(read);
        EXPECT_EQ(d.keys, c.keys);
    }
    Decoded cut; // a paste whose end never came is over when the decoder is reset
    cut.feed("\x1b[200~"
             "x");
    cut.decoder.reset();
    cut.feed("\r");
    EXPECT_EQ(cut.keys, (std::vector<uint16_t>{0x2D78, 0x1C0D}));
}

} // namespace
