// On line: data between two modems, the escape to command mode, ATO and ATH, hang-ups and DTR.
#include "pc/host/modem/modem_test_rig.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pc::modem_test {
namespace {

// MSR bits: the carrier's state, and whether it changed since the last read. Reading the register
// clears the second.
constexpr uint8_t kDcd = 0x80, kDeltaDcd = 0x08;

// Each test starts with COM1 and COM2 connected, COM1 having dialled, and no output pending from
// the commands.
class ModemOnline : public ::testing::Test {
  protected:
    ModemRig rig;
    void SetUp() override {
        rig.add_modem(1);
        rig.add_modem(2);
        rig.command(1, "ATE0");
        rig.command(2, "ATE0");
        ASSERT_TRUE(rig.connect(1, 2));
        rig.msr(1); // clear the deltas of the connect
        rig.msr(2);
    }
};

// Includes NUL, CR, the escape character and the flow-control characters, none of which may be
// treated specially in data.
std::string every_byte() {
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += char(i);
    return bytes;
}

TEST_F(ModemOnline, EveryByteValueBothWaysXonXoffIncluded) {
    // 0x11 and 0x13 are XON and XOFF. Sent again in pairs at the end, they would stall or vanish
    // if the modem acted on them. The other direction is the same string reversed, so a mix-up of
    // the two would show.
    std::string one_way = every_byte() + "\x11\x13\x13\x11",
                other_way(one_way.rbegin(), one_way.rend());
    rig.type(1, one_way);
    rig.type(2, other_way);
    ASSERT_TRUE(rig.run_until(
        [&] { return rig.unread(2) >= one_way.size() && rig.unread(1) >= other_way.size(); }));
    // Extra time, so that a duplicated or stray byte would spoil the comparison.
    rig.run_for(100000);
    EXPECT_EQ(rig.take(2), one_way);
    EXPECT_EQ(rig.take(1), other_way);
}

TEST_F(ModemOnline, DataKeepsTheUartsPace) {
    std::string block(960, 'x'); // a second's worth at 9600 bit/s
    rig.type(2, block);
    ASSERT_TRUE(rig.wait_for(1, block));
    const std::vector<uint64_t> &at = rig.seen_at(1);
    // Ten bits a character make 960 characters a second. From the first byte of the block to the
    // last are 959 gaps, about 0.999 s, which is inside the 2 ms margin.
    EXPECT_NEAR(double(at.back() - at[at.size() - block.size()]), 1e6, 2e3);
}

struct EscapeCase {
    const char *what;
    int guard;                                           // S12, fiftieths
    int escape_char;                                     // S2
    std::vector<std::pair<std::string, uint64_t>> steps; // typed, then this long quiet
    bool escapes;
};

// The guard time is S12 in fiftieths of a second: 50 is 1 s, so 1.5 s of quiet is enough, and 10
// is 0.2 s, so 0.3 s is. A gap of 1.2 s between the characters is longer than the guard and breaks
// the sequence. An S2 of 200 turns the escape off.
TEST(ModemEscape, PlusPlusPlusWantsTheGuardTimeBeforeAndAfter) {
    const uint64_t s = kSecond;
    const EscapeCase cases[] = {
        {"quiet, +++, quiet", 50, '+', {{"", 1500000}, {"+++", 1500000}}, true},
        {"data right before", 50, '+', {{"", 1500000}, {"x+++", 1500000}}, false},
        {"data right after", 50, '+', {{"", 1500000}, {"+++y", 1500000}}, false},
        {"too slow between", 50, '+', {{"", 1500000}, {"++", s + 200000}, {"+", 1500000}}, false},
        {"guard of 0.2 s", 10, '+', {{"", 300000}, {"+++", 300000}}, true},
        {"another escape char", 50, '#', {{"", 1500000}, {"###", 1500000}}, true},
        {"escape disabled", 50, 200, {{"", 1500000}, {"+++", 1500000}}, false},
    };
    for (const EscapeCase &c : cases) {
        ModemRig rig;
        rig.add_modem(1);
        rig.add_modem(2);
        rig.command(1,
                    "ATE0S12=" + std::to_string(c.guard) + "S2=" + std::to_string(c.escape_char));
        ASSERT_TRUE(rig.connect(1, 2));
        std::string sent;
        // A step with empty text just lets the line stay quiet, which gives the guard time before
        // the escape.
        for (auto &[text, quiet] : c.steps) {
            rig.type(1, text);
            sent += text;
            // The quiet is counted from when the far end has everything, so the time the text
            // spends in the UARTs does not shorten it.
            rig.run_until([&] { return rig.unread(2) >= sent.size(); });
            rig.run_for(quiet);
        }
        EXPECT_EQ(rig.modem(1).phase(), c.escapes ? Modem::Phase::Escaped : Modem::Phase::Online)
            << c.what;
        EXPECT_EQ(rig.take(1), c.escapes ? "\r\nOK\r\n" : "") << c.what;
        EXPECT_EQ(rig.take(2), sent) << c.what << ": the escape characters go out as data too";
        EXPECT_EQ(rig.modem(2).phase(), Modem::Phase::Online) << c.what;
    }
}

TEST_F(ModemOnline, EscapeAtoAndAth) {
    // Quiet for longer than the guard time, so that the +++ counts as an escape.
    rig.run_for(1500000);
    rig.type(1, "+++");
    ASSERT_TRUE(rig.wait_for(1, "OK\r\n"));
    rig.take(1);
    rig.type(2, "held"); // arrives while COM1 is in command mode
    rig.run_for(kSecond);
    // The answer is free of "held": data from the far end stays out of the command dialogue.
    EXPECT_EQ(rig.command(1, "ATS7?"), "\r\n050\r\n\r\nOK\r\n");
    EXPECT_EQ(rig.command(1, "ATO"), "\r\nCONNECT 9600\r\nheld"); // kept for the return
    rig.type(1, "on line");
    ASSERT_TRUE(rig.wait_for(2, "on line"));
    rig.take(1);
    rig.take(2);

    rig.run_for(1500000);
    rig.type(1, "+++");
    ASSERT_TRUE(rig.wait_for(1, "OK\r\n"));
    rig.take(1);
    EXPECT_TRUE(rig.msr(1) & kDcd) << "still connected in command mode";
    EXPECT_EQ(rig.command(1, "ATH"), "\r\nOK\r\n");
    EXPECT_EQ(rig.modem(1).phase(), Modem::Phase::Idle);
    EXPECT_FALSE(rig.msr(1) & kDcd);
    ASSERT_TRUE(rig.wait_for(2, "NO CARRIER"));
    // COM2 had the +++ as data before the hang-up, so it stands in front of the result.
    EXPECT_EQ(rig.take(2), "+++\r\nNO CARRIER\r\n");
    // Read once and kept, since a second read would find the delta bit cleared.
    uint8_t msr = rig.msr(2);
    EXPECT_FALSE(msr & kDcd);
    EXPECT_TRUE(msr & kDeltaDcd);
    // Once ATH has ended the call, there is nothing for ATO to return to.
    EXPECT_EQ(rig.command(1, "ATO"), "\r\nERROR\r\n");
}

TEST(ModemHangUp, TheFarEndHangingUpDeliversItsLastBytesThenNoCarrier) {
    RawListener far;
    ModemRig rig;
    rig.add_modem(1);
    rig.command(1, "ATE0");
    rig.type(1, "ATD127000000001" + std::to_string(far.port) + "\r");
    ASSERT_TRUE(rig.wait_for(1, "CONNECT 9600\r\n"));
    rig.take(1);
    int call = far.accept_one();
    // 3003 bytes take about 3.1 s at 960 a second, so the connection closes while most of them are
    // still on their way to COM1.
    std::string last(3000, 'z');
    last += "end";
    ASSERT_EQ(send(call, last.data(), last.size(), 0), ssize_t(last.size()));
    close(call); // gone long before COM1 has it all at 9600 bit/s
    ASSERT_TRUE(rig.wait_for(1, "NO CARRIER\r\n"));
    // Compared inside EXPECT_TRUE so that a failure does not print thousands of characters.
    EXPECT_TRUE(rig.take(1) == last + "\r\nNO CARRIER\r\n") << "every byte, then the result";
    EXPECT_FALSE(rig.msr(1) & kDcd);
    EXPECT_EQ(rig.modem(1).phase(), Modem::Phase::Idle);
    EXPECT_EQ(rig.command(1, "AT"), "\r\nOK\r\n");
}

// &D0 ignores the drop, &D1 goes to command mode with the call kept, &D2 hangs up, and &D3 hangs
// up and also resets the settings.
TEST(ModemDtr, DroppingDtrFollowsAmpersandD) {
    struct Case {
        int d;
        uint64_t drop_us;
        Modem::Phase after;
        const char *result;
        bool far_hears_hang_up;
    } cases[] = {
        {0, kSecond, Modem::Phase::Online, "", false},
        {1, kSecond, Modem::Phase::Escaped, "\r\nOK\r\n", false},
        {2, kSecond, Modem::Phase::Idle, "\r\nNO CARRIER\r\n", true},
        {3, kSecond, Modem::Phase::Idle, "\r\nNO CARRIER\r\n", true},
        {2, 20000, Modem::Phase::Online, "", false}, // shorter than S25: no drop
    };
    for (const Case &c : cases) {
        std::string what = "&D" + std::to_string(c.d) + " for " + std::to_string(c.drop_us) + " us";
        ModemRig rig;
        rig.add_modem(1);
        rig.add_modem(2);
        // S7=33 is set but not stored, so a reset to the stored profile shows as S7 back at 50.
        rig.command(1, "ATE0&D" + std::to_string(c.d) + "S7=33");
        ASSERT_TRUE(rig.connect(1, 2));
        rig.set_dtr(1, false);
        rig.run_for(c.drop_us);
        rig.set_dtr(1, true);
        // Time for the result to arrive, and for the far end to hear a hang-up.
        rig.run_for(100000);
        EXPECT_EQ(rig.modem(1).phase(), c.after) << what;
        EXPECT_EQ(rig.take(1), c.result) << what;
        EXPECT_EQ(rig.seen(2).find("NO CARRIER") != std::string::npos, c.far_hears_hang_up) << what;
        EXPECT_EQ(rig.modem(1).settings().s[S_CARRIER_WAIT], c.d == 3 ? 50 : 33)
            << what << ": &D3 resets to the stored profile";
        if (c.after == Modem::Phase::Escaped) {
            EXPECT_EQ(rig.command(1, "ATO"), "\r\nCONNECT 9600\r\n") << what;
        }
        // The phase is read again because ATO has just put the &D1 case back on line, so its call
        // is tested with data too.
        if (rig.modem(1).phase() == Modem::Phase::Online) {
            rig.type(2, "still here");
            EXPECT_TRUE(rig.wait_for(1, "still here")) << what;
        }
    }
}

} // namespace
} // namespace pc::modem_test
