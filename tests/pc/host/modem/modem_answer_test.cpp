// Answering: the listener, rings, auto-answer, ATA, and one call at a time.
#include "pc/host/modem/modem_test_rig.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pc::modem_test {
namespace {

// Virtual times at which COMn's user had read each "RING".
std::vector<uint64_t> ring_times(ModemRig &rig, int com) {
    std::vector<uint64_t> times;
    const std::string &seen = rig.seen(com);
    // The times run parallel to the text, one per character, so at + 3 is the moment the G was
    // read. The text keeps what take() has already handed out, so rings can still be counted after
    // a take().
    for (size_t at = seen.find("RING"); at != std::string::npos; at = seen.find("RING", at + 1))
        times.push_back(rig.seen_at(com)[at + 3]);
    return times;
}

// A bare TCP caller with no modem behind it, for calls that must do nothing by themselves. The
// test owns the descriptor and has to close it.
int connect_to(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    return fd;
}

// Three modems, so that a third can dial a line the first two are using. Echo is off on each,
// which leaves just results and data in take().
class ModemAnswer : public ::testing::Test {
  protected:
    ModemRig rig;
    void SetUp() override {
        rig.add_modem(1);
        rig.add_modem(2);
        rig.add_modem(3);
        for (int com : {1, 2, 3})
            rig.command(com, "ATE0");
    }
    // Types the command and returns without waiting; a test then waits for the side it cares
    // about.
    void dial(int from, int to) { rig.type(from, "ATD" + rig.number_of(to) + "\r"); }
};

// With S0=3 the call is answered after the third RING, and not before.
TEST_F(ModemAnswer, AutoAnswerAfterS0RingsWithRiToggling) {
    rig.command(2, "ATS0=3");
    dial(1, 2);
    ASSERT_TRUE(rig.wait_for(2, "RING"));
    EXPECT_TRUE(rig.msr(2) & 0x40) << "RI on while it rings";
    // 2.5 s after the first RING falls in the silent part of the 6 s ring cycle.
    rig.run_for(2500000);
    // Both bits must come from one read, because reading the MSR clears its delta bits, the
    // trailing edge among them.
    uint8_t msr = rig.msr(2);
    EXPECT_FALSE(msr & 0x40) << "RI off between rings";
    EXPECT_TRUE(msr & 0x04) << "trailing edge of RI";
    ASSERT_TRUE(rig.wait_for(2, "CONNECT"));
    // The wait ends at the word CONNECT; the speed and line end still have to come through the
    // UART.
    rig.run_for(100000);
    EXPECT_EQ(rig.take(2), "\r\nRING\r\n\r\nRING\r\n\r\nRING\r\n\r\nCONNECT 9600\r\n");
    std::vector<uint64_t> rings = ring_times(rig, 2);
    ASSERT_EQ(rings.size(), 3u);
    // Three rings give two gaps, each 6 s long to within a millisecond.
    for (size_t i = 1; i < rings.size(); ++i)
        EXPECT_NEAR(double(rings[i] - rings[i - 1]), 6e6, 1e3);
    EXPECT_EQ(rig.modem(2).settings().s[S_RING_COUNT], 3);
    EXPECT_EQ(rig.modem(2).phase(), Modem::Phase::Online);
    EXPECT_TRUE(rig.msr(2) & 0x80) << "DCD";
}

// The caller's TCP connection is made while the answerer still rings, so the caller can send
// before anyone has answered. Those bytes must not turn up after ATA.
TEST_F(ModemAnswer, AtaAnswersARingingCallAndEarlyBytesAreDropped) {
    dial(1, 2);
    ASSERT_TRUE(rig.wait_for(1, "CONNECT")); // the caller is through before the answer
    rig.run_for(100000);
    rig.type(1, "early bytes");
    ASSERT_TRUE(rig.wait_for(2, "RING"));
    // From the first RING, 7 s takes in the second at 6 s and stops short of the third at 12 s.
    rig.run_for(7 * kSecond);
    EXPECT_EQ(ring_times(rig, 2).size(), 2u); // S0=0: it rings on
    rig.take(2);
    EXPECT_EQ(rig.command(2, "ATA"), "\r\nCONNECT 9600\r\n");
    rig.type(1, "late");
    ASSERT_TRUE(rig.wait_for(2, "late"));
    // Exactly "late": had the early bytes been held for the answer, they would stand in front of
    // it.
    EXPECT_EQ(rig.take(2), "late");
    rig.type(2, "back");
    ASSERT_TRUE(rig.wait_for(1, "back"));
}

// ATA without a ringing call waits for one for S7 seconds. A call in that time connects with no
// RING; otherwise the modem goes back to idle.
TEST_F(ModemAnswer, AtaWaitsForACallOrGivesUpAfterS7) {
    rig.command(2, "ATS7=4");
    rig.type(2, "ATA\r");
    // Two of the four seconds pass, so the call arrives well inside the wait.
    rig.run_for(2 * kSecond);
    EXPECT_EQ(rig.modem(2).phase(), Modem::Phase::Waiting);
    dial(1, 2);
    ASSERT_TRUE(rig.wait_for(2, "CONNECT"));
    rig.run_for(100000);
    EXPECT_EQ(rig.take(2), "\r\nCONNECT 9600\r\n");

    // The number ends at the A, so one line sets S7 to 4 and then answers.
    rig.type(3, "ATS7=4A\r");
    // The clock starts when the modem begins to wait, which keeps the time taken to type the line
    // out of the measurement.
    rig.run_until([&] { return rig.modem(3).phase() == Modem::Phase::Waiting; });
    uint64_t asked = rig.now();
    ASSERT_TRUE(rig.wait_for(3, "NO CARRIER"));
    // The 20 ms margin covers the result itself: a line end and ten letters take about 12.5 ms at
    // 9600 bit/s.
    EXPECT_NEAR(double(rig.seen_at(3).back() - asked), 4e6, 2e4);
    EXPECT_EQ(rig.modem(3).phase(), Modem::Phase::Idle);
}

// A caller that finds the port closed is refused and reports BUSY. The port is closed while DTR is
// down, while a call rings and while one is on line.
TEST_F(ModemAnswer, ListensOnlyWithDtrUpAndOneCallAtATime) {
    rig.set_dtr(2, false);
    rig.run_for(kSecond);
    EXPECT_FALSE(rig.modem(2).listening());
    dial(1, 2);
    ASSERT_TRUE(rig.wait_for(1, "BUSY"));
    rig.take(1);

    rig.set_dtr(2, true);
    // Checked with no time run in between: raising DTR opens the port at once.
    EXPECT_TRUE(rig.modem(2).listening());
    dial(1, 2);
    ASSERT_TRUE(rig.wait_for(2, "RING"));
    EXPECT_FALSE(rig.modem(2).listening()) << "a ringing call holds the line";
    dial(3, 2);
    ASSERT_TRUE(rig.wait_for(3, "BUSY"));
    rig.take(3);
    rig.command(2, "ATA");
    ASSERT_EQ(rig.modem(2).phase(), Modem::Phase::Online);
    dial(3, 2);
    ASSERT_TRUE(rig.wait_for(3, "BUSY")) << "and so does a call";
    EXPECT_EQ(rig.modem(2).phase(), Modem::Phase::Online);
}

TEST_F(ModemAnswer, RingingStopsWhenTheCallerGivesUp) {
    dial(1, 2);
    ASSERT_TRUE(rig.wait_for(2, "RING"));
    // The caller's line must be quiet for the guard time before +++, or the characters count as
    // data.
    rig.run_for(2 * kSecond);
    rig.type(1, "+++");
    ASSERT_TRUE(rig.wait_for(1, "OK\r\n"));
    rig.command(1, "ATH");
    rig.run_for(100000);
    EXPECT_EQ(rig.modem(2).phase(), Modem::Phase::Idle);
    EXPECT_TRUE(rig.modem(2).listening());
    rig.take(2);
    // More than three ring intervals, so a ring cycle left running would show.
    rig.run_for(20 * kSecond);
    EXPECT_EQ(rig.take(2), "");
    EXPECT_FALSE(rig.msr(2) & 0x40);
}

TEST_F(ModemAnswer, AnUnansweredCallIsLetGoInTheEnd) {
    int caller = connect_to(rig.modem(2).listen_port()); // sends nothing, never hangs up
    ASSERT_TRUE(rig.wait_for(2, "RING"));
    // Twenty rings 6 s apart span 114 s, so 200 s leaves ample time for the modem to drop the call
    // and for a surplus ring to show.
    rig.run_for(200 * kSecond);
    EXPECT_EQ(ring_times(rig, 2).size(), 20u);
    EXPECT_EQ(rig.modem(2).phase(), Modem::Phase::Idle);
    EXPECT_TRUE(rig.modem(2).listening());
    char byte;
    // A result of 0 means the far side closed the connection; one still open would give -1 here,
    // as the read does not wait.
    EXPECT_EQ(recv(caller, &byte, 1, MSG_DONTWAIT), 0) << "the caller sees the hang-up";
    close(caller);
}

TEST(ModemListen, AProblemWithTheAddressIsReportedOnce) {
    ModemRig rig;
    ClosedPort taken;
    std::string in_use = "127.0.0.1:" + std::to_string(taken.port);
    ModemWiring wiring;
    wiring.listen = in_use;
    rig.add_modem(1, wiring);
    wiring.listen = "127.0.0.1:2324x";
    rig.add_modem(2, wiring);
    EXPECT_FALSE(rig.modem(1).listening());
    // DTR rises twice here, and each rise is a new reason to listen, yet the message may appear
    // just once. The equal find and rfind below check that.
    for (bool dtr : {false, true, false, true})
        rig.set_dtr(1, dtr);
    const std::string &problems = rig.pc().stderr_text();
    size_t first = problems.find("modem: cannot listen on " + in_use);
    EXPECT_NE(first, std::string::npos) << problems;
    EXPECT_EQ(first, problems.rfind("modem: cannot listen on " + in_use)) << problems;
    EXPECT_NE(problems.find("modem: cannot listen on 127.0.0.1:2324x"), std::string::npos);
}

// COM4 gives port 2322 + 4 = 2326, which I1 reports although the port is not open.
TEST(ModemListen, DefaultAddressIsLoopbackAtPort2322PlusN) {
    TestPc pc;
    ModemWiring wiring;
    wiring.com = 4;
    Modem modem(pc.machine(), wiring); // on its Line interface alone, DTR down: nothing bound
    for (char c : std::string("ATE0I1\r"))
        modem.transmit(uint8_t(c));
    std::string answer;
    // An int, so that LINE_NONE stays distinct from a received byte. The loop empties what the
    // modem has ready without running any virtual time.
    for (int byte; (byte = modem.next_received()) != LINE_NONE;)
        answer += char(byte);
    // The line is echoed as it is typed, before its E0 takes effect.
    EXPECT_EQ(answer, "ATE0I1\r\r\n127.0.0.1:2326\r\n\r\nOK\r\n");
    EXPECT_FALSE(modem.listening());
}

} // namespace
} // namespace pc::modem_test
