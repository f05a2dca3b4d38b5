// The wait for the connect response: the matcher, the time limit in 18 ticks a second, Esc and
// other keys, and the day's end.
#include "session_fixture.h"

namespace {

using session_test::ScriptedModem;
using session_test::SessionTest;
using session_test::trimmed;

class ConnectWait : public SessionTest {
  protected:
    // The modem answers the initialization with OK and the call command with reply.
    void answer_call_with(std::string reply) {
        modem_.reply = [reply](const std::string &command) {
            return command == "ATS0=0 Q0 V1" ? std::string("\r\nOK\r\n") : reply;
        };
    }
    std::string left_unread() {
        std::string rest;
        for (int c; (c = serial_receive_byte()) >= 0;)
            rest += char(c);
        return rest;
    }
};

TEST_F(ConnectWait, ConnectsOnTheLastCharacterOfTheResponse) {
    struct Case {
        const char *response;
        std::string received;
        bool connects;
        const char *unread; // what the wait left in the receive ring
    } cases[] = {
        {"CONNECT", "OK\r\nCONNECT 9600\r\n", true, " 9600\r\n"},
        {"CONNECT", "xCONNECT", true, ""},
        {"CONNECT", "CCONNECT", false, ""},
        {"CONNECT", "CONNECCONNECT", false, ""}, // the C after CONNEC only resets the match
        {"CONNECT", "CONNECT", true, ""},
        {"CONNECT 9600", "CONNECT 2400\r\nCONNECT 9600\r\n", true, "\r\n"},
        {"", std::string("CONNECT\0\r\n", 10), false, ""},
        {"\xE9t\xE9", "\xE9t\xE9!", true, "!"}, // bytes above 127 compare as bytes
        // What the call command's echo brings is examined too: it arrives after the last drain.
        {"5551234\r", "", true, ""},
    };
    set(SETTING_MODEM_TIMEOUT, "15");
    set(SETTING_PHONE_NUMBER, "5551234");
    for (auto &c : cases) {
        SCOPED_TRACE(c.response + std::string(" <- ") + c.received);
        serial_reset();
        pc_.spawns.clear();
        set(SETTING_MODEM_CONNECT, c.response);
        answer_call_with(c.received);
        if (!c.connects)
            dismiss_box_later();
        EXPECT_EQ(run(), c.connects ? 1 : 0);
        EXPECT_EQ(pc_.spawns.size(), c.connects ? 1u : 0u);
        if (c.connects)
            EXPECT_EQ(left_unread(), c.unread);
        else
            EXPECT_EQ(box_message(), "Timed out waiting for modem to connect");
    }
}

// The session on a fresh PC, ended where the error box waits for a key that never comes: the
// ticks from the call command to the box.
uint32_t ticks_to_timeout(const char *timeout, uint32_t ticks_before_midnight) {
    pc::TestPc pc;
    if (ticks_before_midnight > 0)
        pc.start_ticks_before_midnight(ticks_before_midnight);
    serial_reset();
    settings_reset();
    screen_init(SCREEN_DIRECT, SCREEN_KEEP_MODE, SCREEN_KEEP_FONT);
    ScriptedModem modem(pc, 1);
    modem.reply = [](const std::string &) { return std::string("\r\nOK\r\n"); };
    int16_t row = settings_find(SETTING_MODEM_TIMEOUT);
    strcpy(settings_table[row].value, timeout);
    pc.press_at(pc.machine().now_us() + 1000, KEY_ENTER);
    try {
        run_session();
        ADD_FAILURE() << "the session ended without an error box";
    } catch (const pc::OutOfKeys &) {
    }
    EXPECT_EQ(trimmed(pc.row_text(12, 4, 72)), "Timed out waiting for modem to connect");
    EXPECT_EQ(modem.commands.size(), 2u);
    if (modem.commands.size() < 2)
        return 0;
    uint32_t day = pc::Machine::kTicksPerDay;
    return (pc.machine().tick_count() + day - modem.commands[1].first_tick) % day;
}

TEST(ConnectWaitTime, CountsEighteenTicksASecondAfterTheOneSecondPause) {
    struct Case {
        const char *timeout;
        uint32_t ticks_before_midnight;
        uint32_t expected; // the pause's 19 ticks, then the wait's
    } cases[] = {
        {"1", 0, 19 + 18},
        {"10", 0, 19 + 180},
        {"60", 0, 19 + 1080},
        {"0", 0, 19},
        {"soon", 0, 19},
        {"", 0, 19},
        {"-5", 0, 19},
        {"60", 600, 19 + 1080}, // the deadline lies past midnight
        {"240", 2000, 19 + 4320},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.timeout << ", " << c.ticks_before_midnight << " ticks before midnight");
        // The PC lets a tick pass where the count is read again with nothing else happening
        // (the wait's first turn, the reading after the loop): up to two ticks more.
        uint32_t ticks = ticks_to_timeout(c.timeout, c.ticks_before_midnight);
        EXPECT_GE(ticks, c.expected);
        EXPECT_LE(ticks, c.expected + 2);
    }
}

TEST_F(ConnectWait, ConnectAfterMidnightCounts) {
    pc_.start_ticks_before_midnight(300);
    modem_.reply_delay_us = 40000000; // some 25 s past midnight
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(pc_.spawns.size(), 1u);
}

TEST_F(ConnectWait, EscAbortsWhenTheWaitReachesItOtherKeysAreDropped) {
    struct Case {
        const char *name;
        std::vector<std::pair<uint64_t, int>> keys; // after the session's start, in us
        bool aborts;
        uint64_t abort_after_us; // from the start of the wait
    } cases[] = {
        {"Esc typed during the initialization", {{500000, KEY_ESC}}, true, 0},
        {"Esc typed during the pause after the call command", {{2500000, KEY_ESC}}, true, 0},
        {"Esc in the wait", {{8000000, KEY_ESC}}, true, 8000000 - 3200000},
        {"other keys", {{500000, 'x'}, {4000000, KEY_ENTER}, {5000000, KEY_F10}}, false, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        serial_reset();
        modem_.commands.clear();
        modem_.reply_delay_us = 10000000; // the connect comes 10 s after the call command
        uint64_t start = pc_.machine().now_us();
        for (auto [at, key] : c.keys)
            pc_.press_at(start + at, key);
        size_t breaks = modem_.line().breaks().size();
        int16_t result = run();
        uint64_t returned = pc_.machine().now_us();
        pc_.advance_us(12000000); // the connect still due arrives before the next case
        EXPECT_EQ(pc_.keys_left(), 0u);
        if (!c.aborts) {
            EXPECT_EQ(result, 1);
            continue;
        }
        EXPECT_EQ(result, 0);
        EXPECT_EQ(status(10), "Connection aborted by user");
        EXPECT_EQ(status(12), "") << "no error box";
        ASSERT_EQ(modem_.commands.size(), 2u);
        ASSERT_EQ(modem_.line().breaks().size(), breaks + 2);
        uint64_t wait_start = modem_.commands[1].first_us + 19 * session_test::kUsPerTick;
        uint64_t broke = modem_.line().breaks()[breaks].us;
        EXPECT_NEAR(double(broke), double(wait_start + c.abort_after_us),
                    double(2 * session_test::kUsPerTick));
        EXPECT_FALSE(modem_.line().dtr());
        EXPECT_GE(returned - modem_.line().controls().back().us, 37 * session_test::kUsPerTick)
            << "two seconds pass after the hang-up";
    }
}

} // namespace
