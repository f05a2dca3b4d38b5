// Dialling: what a number reaches, and calls between two modems over loopback.
#include "pc/host/modem/modem_test_rig.h"

#include <gtest/gtest.h>

namespace pc::modem_test {
namespace {

TEST(ModemNumber, PhoneBookTwelveDigitsAndHostPort) {
    PhoneBook book = {{"555-0100", "10.1.2.3:4000"}, {"(555) 0199", "games.example"}};
    struct Case {
        const char *number;
        bool valid;
        const char *host;
        uint16_t port;
    } cases[] = {
        {"555-0100", true, "10.1.2.3", 4000},
        {"(555) 01.00", true, "10.1.2.3", 4000}, // blanks, dashes, dots, parentheses ignored
        {"5550199", true, "games.example", 23},
        {"192168001020", true, "192.168.1.20", 23},
        {"192 168 001 020", true, "192.168.1.20", 23},
        {"1921680010202323", true, "192.168.1.20", 2323},
        {"192168001020099999", false, "", 0}, // no such port
        {"999000000001", false, "", 0},       // no such address
        {"5551234", false, "", 0},            // digits that reach nothing
        {"555.0123", false, "", 0},           // never looked up as a name
        {"localhost:2300", true, "localhost", 2300},
        {"bbs.example.org", true, "bbs.example.org", 23},
        {"10.0.0.7", true, "10.0.0.7", 23},
        {"[::1]:2323", true, "::1", 2323},
        {"host:0", false, "", 0},
        {"host:x", false, "", 0},
        {":23", false, "", 0},
        {"", false, "", 0},
    };
    for (const Case &c : cases) {
        DialTarget t = dial_target(c.number, book);
        EXPECT_EQ(t.valid, c.valid) << c.number;
        if (c.valid) {
            EXPECT_EQ(t.host, c.host) << c.number;
            EXPECT_EQ(t.port, c.port) << c.number;
        }
    }
}

TEST(ModemDial, ConnectsByEveryKindOfNumber) {
    struct Case {
        const char *how;
        unsigned caller_speed, answerer_speed;
    } cases[] = {
        {"twelve digits", 9600, 9600},
        {"phone book", 9600, 9600},
        {"address:port", 9600, 9600},
        {"name:port", 2400, 19200}, // resolved off the PC's loop
    };
    for (const Case &c : cases) {
        ModemRig rig;
        rig.add_modem(2, {}, c.answerer_speed);
        std::string port = std::to_string(rig.modem(2).listen_port());
        std::string how = c.how, number;
        ModemWiring wiring;
        if (how == "twelve digits")
            number = rig.number_of(2);
        if (how == "phone book") {
            wiring.phone_book = {{"555-0142", "127.0.0.1:" + port}};
            number = "(555) 0142";
        }
        if (how == "address:port")
            number = "127.0.0.1:" + port;
        if (how == "name:port")
            number = "localhost:" + port;
        rig.add_modem(1, wiring, c.caller_speed);
        rig.command(2, "ATS0=1");
        rig.type(1, "ATDT" + number + "\r");
        ASSERT_TRUE(rig.wait_for(1, "CONNECT")) << how << ": " << rig.seen(1);
        ASSERT_TRUE(rig.wait_for(2, "CONNECT")) << how;
        rig.run_for(100000);
        EXPECT_EQ(rig.take(1),
                  "ATDT" + number + "\r\r\nCONNECT " + std::to_string(c.caller_speed) + "\r\n")
            << how;
        EXPECT_EQ(rig.take(2),
                  "\r\nRING\r\n\r\nCONNECT " + std::to_string(c.answerer_speed) + "\r\n")
            << how;
        EXPECT_EQ(rig.modem(1).phase(), Modem::Phase::Online);
        EXPECT_TRUE(rig.msr(1) & 0x80) << "DCD";
    }
}

TEST(ModemDial, ResultsForRefusedUnreachableAndNowhere) {
    ClosedPort closed;
    std::string refused = "127000000001" + std::to_string(closed.port);
    struct Case {
        const char *settings;
        std::string number;
        const char *result;
    } cases[] = {
        {"", "listening", "\r\nCONNECT 9600\r\n"},
        {"X0", "listening", "\r\nCONNECT\r\n"},
        {"V0", "listening", "12\r"},
        {"", refused, "\r\nBUSY\r\n"},
        {"V0", refused, "7\r"},
        {"X2", refused, "\r\nNO CARRIER\r\n"},      // X0 to X2 do not tell busy apart
        {"", "255255255255", "\r\nNO CARRIER\r\n"}, // broadcast: unreachable at once
        {"", "999000000001", "\r\nNO CARRIER\r\n"},
        {"", "5551234", "\r\nNO CARRIER\r\n"},
    };
    for (const Case &c : cases) {
        ModemRig rig;
        rig.add_modem(2);
        rig.add_modem(1);
        rig.command(2, "ATS0=1");
        rig.command(1, std::string("ATE0") + c.settings);
        std::string number = c.number == "listening" ? rig.number_of(2) : c.number;
        rig.type(1, "ATD" + number + "\r");
        rig.run_for(2 * kSecond);
        EXPECT_EQ(rig.take(1), c.result) << c.settings << " " << number;
    }
}

TEST(ModemDial, NoAnswerWithinS7GivesNoCarrier) {
    SilentListener silent;
    ModemRig rig;
    rig.add_modem(1);
    rig.command(1, "ATE0S7=5");
    rig.type(1, "ATD127000000001" + std::to_string(silent.port) + "\r");
    rig.run_until([&] { return rig.modem(1).phase() == Modem::Phase::Dialing; });
    uint64_t dialled = rig.now();
    ASSERT_TRUE(rig.wait_for(1, "NO CARRIER"));
    uint64_t waited = rig.seen_at(1).back() - dialled;
    EXPECT_GE(waited, 5 * kSecond);
    EXPECT_LT(waited, 5 * kSecond + 50000);
    EXPECT_EQ(rig.modem(1).phase(), Modem::Phase::Idle);
}

TEST(ModemDial, AnyCharacterWhileDiallingAborts) {
    SilentListener silent;
    ModemRig rig;
    rig.add_modem(1);
    rig.command(1, "ATE0");
    rig.type(1, "ATD127000000001" + std::to_string(silent.port) + "\r");
    rig.run_for(kSecond);
    EXPECT_EQ(rig.modem(1).phase(), Modem::Phase::Dialing);
    rig.type(1, "x");
    rig.run_for(100000);
    EXPECT_EQ(rig.take(1), "\r\nNO CARRIER\r\n");
    EXPECT_EQ(rig.modem(1).phase(), Modem::Phase::Idle);
    EXPECT_EQ(rig.command(1, "AT"), "\r\nOK\r\n"); // the x was no part of a command
}

} // namespace
} // namespace pc::modem_test
