// Telnet framing: the reader and writer alone, then on calls with COMn.telnet=1.
#include "pc/host/modem/modem_test_rig.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pc::modem_test {
namespace {

// Held as char so that they mix with letters and option numbers in std::string initialiser lists,
// where a 0 is stored like another byte. Where char is signed they are negative, hence the uint8_t
// cast before a byte is given to receive or send.
constexpr char IAC = '\xff', DO = '\xfd', DONT = '\xfe', WILL = '\xfb', WONT = '\xfc', SB = '\xfa',
               SE = '\xf0';

// Empties the queue, so a second drain shows only what was queued after the first. A popped 0 is
// data; only a negative value means the queue is empty.
std::string drain(LineQueue &q) {
    std::string out;
    for (int b; (b = q.pop()) >= 0;)
        out += char(b);
    return out;
}

TEST(TelnetFraming, ReaderTakesDataAndAnswersNegotiation) {
    // The options answered with consent are 0 and 3; others get WONT or DONT. A request for a
    // state already in force gets no answer, so two DOs for option 0 bring one WILL.
    struct Case {
        const char *what;
        std::string in, data, replies;
    } cases[] = {
        {"doubled IAC", std::string("ab") + IAC + IAC + "c", std::string("ab") + IAC + "c", ""},
        {"DO BINARY", {IAC, DO, 0}, "", {IAC, WILL, 0}},
        {"DO BINARY twice", {IAC, DO, 0, IAC, DO, 0}, "", {IAC, WILL, 0}},
        {"WILL SGA", {IAC, WILL, 3}, "", {IAC, DO, 3}},
        {"DO ECHO refused", {IAC, DO, 1}, "", {IAC, WONT, 1}},
        {"WILL TERMINAL-TYPE refused", {IAC, WILL, 24}, "", {IAC, DONT, 24}},
        {"DONT and WONT of what is off", {IAC, DONT, 24, IAC, WONT, 1}, "", ""},
        {"DO then DONT BINARY", {IAC, DO, 0, IAC, DONT, 0}, "", {IAC, WILL, 0, IAC, WONT, 0}},
        {"subnegotiation skipped", {IAC, SB, 24, 1, IAC, IAC, 5, IAC, SE, 'x'}, "x", ""},
        {"unended subnegotiation cut by a command",
         {IAC, SB, 31, 0, 80, IAC, DO, 5, 'y'},
         "y",
         {IAC, WONT, 5}},
        {"NOP, GA, AYT, BRK", {IAC, '\xf1', IAC, '\xf9', IAC, '\xf6', IAC, '\xf3', 'z'}, "z", ""},
        {"CR NUL is CR, CR LF stays", {'a', '\r', 0, 'b', '\r', '\n'}, "a\rb\r\n", ""},
    };
    for (const Case &c : cases) {
        TelnetFraming t;
        LineQueue replies;
        std::string data;
        // The framing keeps its place between bytes. A negative return means the byte belonged to
        // the protocol: the five bytes of the first case, a b IAC IAC c, give four bytes of data.
        for (char byte : c.in)
            if (int d = t.receive(uint8_t(byte), replies); d >= 0)
                data += char(d);
        EXPECT_EQ(data, c.data) << c.what;
        EXPECT_EQ(drain(replies), c.replies) << c.what;
    }
}

TEST(TelnetFraming, OffersAtStartAndAnswersToThemAreNotAnsweredAgain) {
    TelnetFraming t;
    LineQueue out;
    t.start(out);
    EXPECT_EQ(drain(out), std::string({IAC, WILL, 0, IAC, DO, 0, IAC, WILL, 3, IAC, DO, 3}));
    // These answer the four offers made by start: yes to option 0 both ways, no to option 3 both
    // ways. A reply to an answer could set two ends answering each other for ever.
    for (char c : std::string({IAC, DO, 0, IAC, WILL, 0, IAC, DONT, 3, IAC, WONT, 3}))
        t.receive(uint8_t(c), out);
    EXPECT_EQ(drain(out), "") << "no loops";
    EXPECT_TRUE(t.sending_binary());
    EXPECT_TRUE(t.receiving_binary());
    // Binary both ways: CR goes as it is, and a CR NUL from the far end is two bytes.
    t.send('\r', out);
    t.send(uint8_t(IAC), out);
    EXPECT_EQ(drain(out), std::string({'\r', IAC, IAC}));
    // Off binary, the reader drops a NUL after CR; here both bytes must come back as data.
    EXPECT_EQ(t.receive('\r', out), '\r');
    EXPECT_EQ(t.receive(0, out), 0);
}

TEST(TelnetFraming, WriterFramesForALineThatIsNotBinary) {
    // No start and no negotiation, so a NUL follows each CR at once, even with LF next: five bytes
    // go in and eight come out.
    TelnetFraming t;
    LineQueue out;
    for (char c : std::string{'a', '\r', '\n', IAC, '\r'})
        t.send(uint8_t(c), out);
    EXPECT_EQ(drain(out), std::string({'a', '\r', 0, '\n', IAC, IAC, '\r', 0}));
}

TEST(ModemTelnet, TwoTelnetModemsCarryEveryByte) {
    ModemRig rig;
    ModemWiring telnet;
    telnet.telnet = true;
    rig.add_modem(1, telnet);
    rig.add_modem(2, telnet);
    ASSERT_TRUE(rig.connect(1, 2));
    std::string bytes;
    // Two rounds put 255 directly before 0, besides sending each value twice in both directions.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 256; ++i)
            bytes += char(i);
    // Pairs that framing could shrink, CR NUL and a doubled 255, and a last CR with nothing after
    // it that must not be held back.
    bytes += std::string{'\r', 0, IAC, IAC, '\r'};
    rig.type(1, bytes);
    rig.type(2, bytes);
    ASSERT_TRUE(rig.run_until(
        [&] { return rig.unread(1) >= bytes.size() && rig.unread(2) >= bytes.size(); }));
    // Gives surplus bytes, such as negotiation leaking into the data, time to arrive and spoil the
    // exact comparison.
    rig.run_for(100000);
    EXPECT_TRUE(rig.take(1) == bytes);
    EXPECT_TRUE(rig.take(2) == bytes);
}

// A far end that speaks telnet byte by byte, each piece in a read of its own.
TEST(ModemTelnet, CommandsSplitAcrossReads) {
    RawListener far;
    ModemRig rig;
    ModemWiring telnet;
    telnet.telnet = true;
    rig.add_modem(1, telnet);
    rig.command(1, "ATE0");
    rig.type(1, "ATD127000000001" + std::to_string(far.port) + "\r");
    ASSERT_TRUE(rig.wait_for(1, "CONNECT 9600\r\n"));
    rig.take(1);
    int call = far.accept_one();
    // The count is a minimum to wait for, not a limit. Bytes that arrive in the closing 100 ms are
    // left for the next call, whose exact comparison then shows them.
    auto far_reads = [&](size_t count) {
        std::string got;
        rig.run_until([&] {
            char buffer[256];
            for (ssize_t n; (n = recv(call, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
                got.append(buffer, size_t(n));
            return got.size() >= count;
        });
        rig.run_for(100000);
        return got;
    };
    EXPECT_EQ(far_reads(12), std::string({IAC, WILL, 0, IAC, DO, 0, IAC, WILL, 3, IAC, DO, 3}));
    // The cuts fall inside a doubled IAC, between a command and its option, and within a
    // subnegotiation and its end. Joined up, the data is a, 255, b, c, d, and DO 24 is the one
    // request that needs a reply.
    std::vector<std::string> pieces = {{'a', IAC}, {IAC},   {'b', IAC}, {DO},           {24},
                                       {IAC, SB},  {24, 1}, {IAC},      {SE, 'c', IAC}, {WILL},
                                       {0, IAC},   {DO},    {0, 'd'}};
    for (const std::string &piece : pieces) {
        send(call, piece.data(), piece.size(), 0);
        // The modem runs between sends, so it takes each piece before the next is written and must
        // remember a half-read command.
        rig.run_for(50000);
    }
    EXPECT_EQ(far_reads(3), std::string({IAC, WONT, 24})) << "answers to our offers: no reply";
    rig.run_for(100000);
    EXPECT_EQ(rig.take(1), std::string({'a', IAC, 'b', 'c', 'd'}));
    rig.type(1, std::string({IAC, '\r'}));
    EXPECT_EQ(far_reads(3), std::string({IAC, IAC, '\r'})) << "binary now: CR goes alone";
    close(call);
}

} // namespace
} // namespace pc::modem_test
