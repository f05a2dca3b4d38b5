/*
 * Runs a UART against a scripted peer on virtual time and checks both directions: what the program
 * receives and when, and what the peer records of the program's output. The fixture works on port
 * 2, and read_for() plays the program, moving the clock on and collecting bytes in got_. Timings
 * follow from the line speed, which two of the tests raise to 115200 bit/s while the third keeps
 * the boot setting.
 */
#include "pc/test/test_pc.h"

#include <gtest/gtest.h>

namespace {

using pc::Uart8250;

// The scripted peer as tests of the program use it: bytes at chosen times, pauses, XON/XOFF,
// an answering callback, and a record of everything the UART did to the line.
class ScriptedLineTest : public ::testing::Test {
  protected:
    pc::TestPc pc_;
    pc::ScriptedLine &peer_ = pc_.line(2);
    Uart8250 &uart_ = pc_.uart(2);
    std::string got_;

    void out(uint16_t reg, uint8_t v) { uart_.write_port(uint16_t(0x2F8 + reg), v); }
    // Reads every byte as it arrives, for us microseconds.
    void read_for(uint64_t us) {
        // Polls every 10 us, well under the 87 us a character takes at 115200 bit/s, so each byte
        // is read before the next can overrun it.
        for (uint64_t end = pc_.machine().now_us() + us; pc_.machine().now_us() < end;) {
            pc_.advance_us(10);
            if (uart_.lsr() & Uart8250::LSR_DR)
                got_ += char(uart_.read_port(0x2F8));
        }
    }
};

TEST_F(ScriptedLineTest, SendsAtChosenTimesAndPauses) {
    // The divisor can be written only while LCR bit 7 is set; writing 03h closes the latch and
    // selects 8N1.
    out(Uart8250::LCR, 0x80);
    out(Uart8250::DLL, 1);
    out(Uart8250::LCR, 0x03);
    peer_.send_at(1000, "AB");
    peer_.send("x");
    read_for(500);
    EXPECT_EQ(got_, "x");
    // This ends at 1100 us: A is in at about 1087, B only at about 1174.
    read_for(600);
    EXPECT_EQ(got_, "xA") << "A arrives one character after 1000 us";
    read_for(100);
    EXPECT_EQ(got_, "xAB");

    peer_.pause();
    peer_.send("paused");
    read_for(2000);
    EXPECT_EQ(got_, "xAB");
    EXPECT_EQ(peer_.pending(), 6u);
    peer_.resume();
    read_for(2000);
    EXPECT_EQ(got_, "xABpaused");
    EXPECT_EQ(uart_.overruns(), 0u);
}

TEST_F(ScriptedLineTest, HonoursXoffAndXonWhenAsked) {
    out(Uart8250::LCR, 0x80);
    out(Uart8250::DLL, 1);
    out(Uart8250::LCR, 0x03);
    peer_.set_software_flow(true);
    peer_.send(std::string(100, 'd'));
    read_for(300);
    out(Uart8250::THR, 0x13);
    // Gives the XOFF time to cross the wire and a character already under way time to finish, so
    // the count in held is final.
    read_for(1000);
    size_t held = got_.size();
    EXPECT_TRUE(peer_.held_by_xoff());
    read_for(2000);
    EXPECT_EQ(got_.size(), held) << "nothing more after XOFF";
    out(Uart8250::THR, 0x11);
    // 100 characters need about 8.7 ms, so the rest fit in 10 ms.
    read_for(10000);
    EXPECT_EQ(got_.size(), 100u);
    EXPECT_EQ(peer_.received_text(), "\x13\x11");
}

TEST_F(ScriptedLineTest, RecordsWiresAndAnswers) {
    peer_.on_transmit = [this](uint8_t b) {
        if (b == '\r')
            peer_.send("OK\r\n");
    };
    pc_.advance_us(100);
    out(Uart8250::MCR, 0x03);
    // Bit 6 of LCR is the break; setting and clearing it gives the two records checked below.
    out(Uart8250::LCR, 0x43);
    out(Uart8250::LCR, 0x03);
    out(Uart8250::THR, '\r');
    // At 9600 bit/s the carriage return and the four answering characters take about 5 × 1042 =
    // 5210 us.
    read_for(6000);
    EXPECT_EQ(got_, "OK\r\n");
    ASSERT_EQ(peer_.controls().size(), 1u);
    EXPECT_EQ(peer_.controls()[0].us, 100u);
    EXPECT_TRUE(peer_.controls()[0].dtr && peer_.controls()[0].rts);
    ASSERT_EQ(peer_.breaks().size(), 2u);
    EXPECT_TRUE(peer_.breaks()[0].on);
    EXPECT_FALSE(peer_.breaks()[1].on);
    ASSERT_EQ(peer_.received().size(), 1u);
    EXPECT_EQ(peer_.received()[0].us, 100u + 1042) << "at 9600 bit/s, one character later";

    peer_.set_status(pc::ModemStatus{.dcd = true});
    // 80h is DCD itself, 08h its change since the last MSR read.
    EXPECT_EQ(uart_.msr(), 0x88);
    EXPECT_EQ(peer_.status(), pc::ModemStatus{.dcd = true});
}

} // namespace
