// Dialling: what a number reaches, and calls between two modems over loopback.
#include "pc/host/modem/modem_test_rig.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <dirent.h>
#include <gtest/gtest.h>
#include <mutex>
#include <netdb.h>

namespace pc::modem_test {
namespace {

TEST(ModemNumber, PhoneBookTwelveDigitsAndHostPort) {
    // Punctuation is ignored in the book's entries too, which lets 5550199 find "(555) 0199".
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
        // For a refused number the host and port in the table are fillers and are not compared.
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
        // A new rig for each case, since the speeds and the phone book are given when a modem is
        // added.
        ModemRig rig;
        // The answerer comes first because its port must be known before the caller's phone book
        // can be written.
        rig.add_modem(2, {}, c.answerer_speed);
        std::string port = std::to_string(rig.modem(2).listen_port());
        std::string how = c.how, number;
        ModemWiring wiring;
        if (how == "twelve digits")
            number = rig.number_of(2);
        if (how == "phone book") {
            // Stored with a dash and dialled with parentheses, so a match depends on both being
            // reduced to digits.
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
        // Each side reports the speed of its own UART: in the last case the caller says 2400 and
        // the answerer 19200.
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

// The same outcome is worded by the settings: a refused call is BUSY, 7 under V0, and NO CARRIER
// under X2. The digits 12 stand for CONNECT 9600.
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
        // "listening" is a marker for the second modem's number, which is not known until this
        // case's rig exists.
        std::string number = c.number == "listening" ? rig.number_of(2) : c.number;
        rig.type(1, "ATD" + number + "\r");
        // A fixed time, not a wait for the result, so that anything printed after it would fail
        // the comparison too.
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
    // Timing starts when dialling starts, so typing the command does not count towards S7.
    rig.run_until([&] { return rig.modem(1).phase() == Modem::Phase::Dialing; });
    uint64_t dialled = rig.now();
    ASSERT_TRUE(rig.wait_for(1, "NO CARRIER"));
    uint64_t waited = rig.seen_at(1).back() - dialled;
    EXPECT_GE(waited, 5 * kSecond);
    // 50 ms leaves room for the result to pass the UART, which takes about 12.5 ms for NO CARRIER
    // and the line end before it.
    EXPECT_LT(waited, 5 * kSecond + 50000);
    EXPECT_EQ(rig.modem(1).phase(), Modem::Phase::Idle);
}

TEST(ModemDial, AnyCharacterWhileDiallingAborts) {
    SilentListener silent;
    ModemRig rig;
    rig.add_modem(1);
    rig.command(1, "ATE0");
    rig.type(1, "ATD127000000001" + std::to_string(silent.port) + "\r");
    // Long enough for the whole command to be typed, so that the x meets a modem already dialling.
    rig.run_for(kSecond);
    EXPECT_EQ(rig.modem(1).phase(), Modem::Phase::Dialing);
    rig.type(1, "x");
    rig.run_for(100000);
    EXPECT_EQ(rig.take(1), "\r\nNO CARRIER\r\n");
    EXPECT_EQ(rig.modem(1).phase(), Modem::Phase::Idle);
    EXPECT_EQ(rig.command(1, "AT"), "\r\nOK\r\n"); // the x was no part of a command
}

// A resolver that hangs until the test lets it go, then finds every name on loopback.
struct StuckResolver {
    // The mutex guards released; the counters are atomic because the test reads them while a
    // look-up may be running. All are static, shared by every look-up, and must be reset for each
    // test.
    static inline std::mutex mutex;
    static inline std::condition_variable released_cv;
    static inline bool released = false;
    static inline std::atomic<int> calls{0}, running{0}, most{0};
    // Takes getaddrinfo's arguments but ignores the name and service, so no real name look-up is
    // made. The result comes from getaddrinfo itself and can be freed in the usual way.
    static int resolve(const char *, const char *, const addrinfo *hints, addrinfo **found) {
        ++calls;
        int now = ++running;
        // Raises most to now unless it is already as high. A failed exchange loads the current
        // value into was, so the loop ends once another thread has recorded as much.
        for (int was = most; now > was && !most.compare_exchange_weak(was, now);) {
        }
        {
            std::unique_lock lock(mutex);
            // Waits on the flag and not just the signal, so a look-up that starts after the
            // release goes straight through.
            released_cv.wait(lock, [] { return released; });
        }
        --running;
        return getaddrinfo("127.0.0.1", nullptr, hints, found);
    }
    static void release() {
        std::lock_guard lock(mutex);
        released = true;
        released_cv.notify_all();
    }
};

// Entries of a /proc/self directory: the process's threads or descriptors.
int entries(const char *directory) {
    // Names starting with a dot are skipped. For the descriptors, the one opendir holds is counted
    // too, but in every count alike, so differences stay right.
    int count = 0;
    if (DIR *d = opendir(directory)) {
        while (dirent *e = readdir(d))
            count += e->d_name[0] != '.';
        closedir(d);
    }
    return count;
}

// Puts the stuck resolver in the dialer's place for one test. The far listener gives a look-up
// that finishes something to connect to.
class ModemLookUp : public ::testing::Test {
  protected:
    ModemRig rig;
    RawListener far;
    // Copied at construction, before SetUp replaces the resolver.
    DialerNetwork saved = dialer_network;
    void SetUp() override {
        StuckResolver::released = false;
        StuckResolver::calls = StuckResolver::running = StuckResolver::most = 0;
        dialer_network.resolve = StuckResolver::resolve;
        rig.add_modem(1);
        rig.command(1, "ATE0");
    }
    void TearDown() override {
        // The release must come first, or a thread still in the resolver would not end. The loop
        // then gives it up to 5 s of real time, 500 times 10 ms, before the original functions
        // return.
        StuckResolver::release();
        for (int waited = 0; StuckResolver::running > 0 && waited < 500; ++waited)
            usleep(10000);
        dialer_network = saved;
    }
    // Leaves a look-up hanging with no call attached to it: the name cannot resolve yet, so the
    // modem is still dialling when the x aborts it.
    void dial_and_give_up(const std::string &name) {
        rig.command(1, "ATD" + name);
        ASSERT_EQ(rig.modem(1).phase(), Modem::Phase::Dialing);
        rig.type(1, "x");
        ASSERT_TRUE(rig.wait_for(1, "NO CARRIER\r\n"));
        rig.take(1);
    }
    bool connects(const std::string &name) {
        rig.type(1, "ATD" + name + ":" + std::to_string(far.port) + "\r");
        // The call must be waiting on the look-up before the release, or the test would not show
        // that a call can join or queue behind one under way.
        rig.run_for(kSecond);
        StuckResolver::release();
        bool ok = rig.wait_for(1, "CONNECT", 10 * kSecond);
        rig.take(1);
        return ok;
    }
};

// Abandoning a call does not stop its look-up, so 25 tries could leave 25 threads. One call of the
// resolver and at most one more thread and descriptor show that they share it.
TEST_F(ModemLookUp, LookUpsGivenUpTakeOneThreadAndTheSameNameReusesIt) {
    int threads = entries("/proc/self/task"), fds = entries("/proc/self/fd");
    for (int i = 0; i < 25; ++i)
        dial_and_give_up("stuck.example");
    EXPECT_EQ(StuckResolver::calls, 1);
    EXPECT_LE(entries("/proc/self/task"), threads + 1) << "threads, before: " << threads;
    EXPECT_LE(entries("/proc/self/fd"), fds + 1) << "descriptors, before: " << fds;
    // The earlier calls gave no port and this one does, so the shared look-up goes by the name
    // alone.
    EXPECT_TRUE(connects("stuck.example")) << "the look-up under way serves the new call";
    EXPECT_EQ(StuckResolver::calls, 1);
}

// The second name is looked up after the first has finished: two calls in total, but no more than
// one at a time.
TEST_F(ModemLookUp, AnotherNameWaitsForTheLookUpUnderWay) {
    dial_and_give_up("first.example");
    EXPECT_TRUE(connects("second.example"));
    EXPECT_EQ(StuckResolver::calls, 2);
    EXPECT_EQ(StuckResolver::most, 1) << "two look-ups at once";
}

} // namespace
} // namespace pc::modem_test
