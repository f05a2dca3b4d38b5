// Keystrokes from the test PC's keyboard as key codes, the pending test and the flush.
#include "console/keyboard.h"
#include "pc/test/test_pc.h"

#include <gtest/gtest.h>

namespace {

TEST(Keyboard, KeystrokesBecomeKeyCodes) {
    struct Case {
        const char *name;
        int key; // as typed: ASCII, or 256 + scan code
        KeyCode code;
    };
    const Case cases[] = {
        {"F10", 256 + 0x44, 324},
        {"Del", 256 + 0x53, 339},
        {"F1", 256 + 0x3B, 315},
        {"Up", 256 + 0x48, 328},
        {"Down", 256 + 0x50, 336},
        {"Left", 256 + 0x4B, 331},
        {"Right", 256 + 0x4D, 333},
        {"Ctrl-C", 3, 3},
        {"Esc", 27, 27},
        {"Enter", 13, 13},
        {"Backspace", 8, 8},
        {"Tab", 9, 9},
        {"tilde", '~', 126},
        {"byte above 7Fh", 0xE9, 0xE9},
    };
    pc::TestPc pc;
    for (const Case &c : cases) {
        pc.press(c.key);
        EXPECT_EQ(key_read(), c.code) << c.name;
    }
}

TEST(Keyboard, PendingLeavesTheKeyForTheRead) {
    pc::TestPc pc;
    EXPECT_EQ(key_pending(), 0);
    pc.press(KEY_F10);
    EXPECT_EQ(key_pending(), 1);
    EXPECT_EQ(key_pending(), 1);
    EXPECT_EQ(key_read(), KEY_F10);
    EXPECT_EQ(key_pending(), 0);
    EXPECT_EQ(pc.keys_left(), 0u);
}

TEST(Keyboard, ReadWaitsForAKeyStillToCome) {
    pc::TestPc pc;
    pc.press_at(3000000, 'q');
    EXPECT_EQ(key_read(), 'q');
    EXPECT_GE(pc.clock().now_us(), 3000000u);
}

TEST(Keyboard, FlushDropsTypeAheadAndReturnsAtOnceWhenEmpty) {
    pc::TestPc pc;
    key_flush(); // nothing typed: must not wait for a key
    pc.press_keys({'a', KEY_F10, KEY_ESC});
    key_flush();
    EXPECT_EQ(pc.keys_left(), 0u);
    pc.press_at(1000000, 'z'); // a key after the flush still arrives
    EXPECT_EQ(key_read(), 'z');
}

} // namespace
