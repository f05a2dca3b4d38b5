/*
 * Checks the emulated keyboard as a program sees it, through INT 16h and the DOS input-status
 * call, and in places directly on the keyboard class. The tests that need a machine build their
 * own TestPc, queue keystrokes at once or for a later clock time, and read them back as one 16-bit
 * value, scan code high and ASCII low. The clock is simulated, so a wait of seconds costs no real
 * time.
 */
#include "pc/test/test_pc.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// AH carries the function in and the scan code out: AH 1Eh with AL 61h gives 0x1E61. Function 01h
// on an empty buffer shows here as 0.
uint16_t read_key(uint8_t function = 0x00) {
    Registers r{};
    r.ah = function;
    int86(0x16, r);
    return uint16_t(r.ah << 8 | r.al);
}

TEST(BiosKeyboard, AsciiKeysCarryTheirUsScanCodes) {
    struct Case {
        uint8_t ascii;
        uint16_t key;
    } cases[] = {
        {'a', 0x1E61}, {'A', 0x1E41},  {'z', 0x2C7A}, {'1', 0x0231},  {'!', 0x0221},  {'0', 0x0B30},
        {' ', 0x3920}, {'\\', 0x2B5C}, {'~', 0x297E}, {'/', 0x352F},  {3, 0x2E03},    {13, 0x1C0D},
        {27, 0x011B},  {8, 0x0E08},    {9, 0x0F09},   {0x7F, 0x0E7F}, {0xE9, 0x00E9},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pc::BiosKeyboard::key_for_ascii(c.ascii), c.key) << int(c.ascii);
}

TEST(BiosKeyboard, ReadGivesKeysInOrderAsScanAndAscii) {
    pc::TestPc pc;
    // 256 plus a scan code queues a key that has no ASCII: 256 + 0x44 reads back as 0x4400.
    pc.press_keys({256 + 0x44, 'q', 256 + 0x53, 3});
    pc.type_text("Hi");
    EXPECT_EQ(pc.keys_left(), 6u);
    EXPECT_EQ(read_key(0x01), 0x4400) << "function 01h looks without taking";
    EXPECT_EQ(read_key(), 0x4400); // F10
    EXPECT_EQ(read_key(), 0x1071);
    EXPECT_EQ(read_key(), 0x5300); // Del
    EXPECT_EQ(read_key(), 0x2E03) << "Ctrl-C is an ordinary keystroke for INT 16h";
    EXPECT_EQ(read_key(0x10), 0x2348);
    EXPECT_EQ(read_key(), 0x1769);
    EXPECT_EQ(read_key(0x01), 0x0000);
    EXPECT_EQ(pc.keys_left(), 0u);
}

TEST(BiosKeyboard, BlockingReadWaitsWithInterruptsOnUntilTheKeyArrives) {
    pc::TestPc pc;
    bool interrupts_on_while_waiting = false;
    // Due at 1 s, before the key at 3 s, so the flag is sampled in the middle of the wait.
    pc.machine().schedule(1000000,
                          [&] { interrupts_on_while_waiting = pc.machine().interrupt_flag(); });
    pc.press_at(3000000, 27);
    EXPECT_EQ(pc.keys_left(), 1u);
    disable_interrupts();
    EXPECT_EQ(read_key(), 0x011B);
    EXPECT_EQ(pc.machine().now_us(), 3000000u);
    EXPECT_TRUE(interrupts_on_while_waiting);
    EXPECT_FALSE(pc.machine().interrupt_flag()) << "the caller's flag comes back";
}

TEST(BiosKeyboard, WaitingWithNothingLeftToTypeFailsClearly) {
    pc::TestPc pc;
    pc.press('x');
    read_key();
    try {
        read_key();
        FAIL() << "the read returned";
    } catch (const pc::OutOfKeys &e) {
        EXPECT_STREQ(e.what(), "the program waits for a key, and the test has typed all it had");
    }
}

int breaks_seen = 0;
void count_break(Registers &) {
    ++breaks_seen;
}

TEST(BiosKeyboard, InputStatusRunsInt23ForCtrlCAndCtrlBreak) {
    pc::TestPc pc;
    breaks_seen = 0;
    dos_set_vector(0x23, code_address(count_break));
    pc.press_keys({3, 'k'});
    EXPECT_EQ(dos_input_status(), 1);
    EXPECT_EQ(breaks_seen, 1);
    EXPECT_EQ(read_key(), 0x256B) << "the Ctrl-C was taken, the next key stays";
    EXPECT_EQ(dos_input_status(), 0);
    pc.keyboard().note_break();
    // A noted break runs the handler but is no key, so the status is still 0.
    EXPECT_EQ(dos_input_status(), 0);
    EXPECT_EQ(breaks_seen, 2);
    EXPECT_EQ(dos_input_status(), 0);
    EXPECT_EQ(breaks_seen, 2) << "one break, one INT 23h";
}

TEST(BiosKeyboard, FullBufferRefusesKeys) {
    pc::TestPc pc;
    // A second keyboard with room for two keys, apart from the machine's own: the third push fails
    // until a key is taken.
    pc::BiosKeyboard small(pc.machine(), 2);
    EXPECT_TRUE(small.push(1));
    EXPECT_TRUE(small.push(2));
    EXPECT_EQ(small.room(), 0u);
    EXPECT_FALSE(small.push(3));
    EXPECT_EQ(small.take_key(), 1);
    EXPECT_EQ(small.room(), 1u);
}

} // namespace
