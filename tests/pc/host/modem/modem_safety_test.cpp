// Garbage, floods, far ends that never read, and connections cut short: the modem stays
// bounded and answers, and the PC never waits on it.
#include "pc/host/lines/line_tcp.h"
#include "pc/host/modem/modem_test_rig.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace pc::modem_test {
namespace {

constexpr uint8_t kCts = 0x10;

std::string random_bytes(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes;
    while (bytes.size() < count)
        bytes += char(random() & 0xFF);
    return bytes;
}

// Whether got is some of sent's bytes, none changed, none out of their order.
bool in_order_from(const std::string &got, const std::string &sent) {
    size_t at = 0;
    for (char c : got) {
        at = sent.find(c, at);
        if (at == std::string::npos)
            return false;
        ++at;
    }
    return true;
}

// A call from COMn to a far end of the test's own; the far end's socket.
int call_far_end(ModemRig &rig, int com, RawListener &far) {
    rig.command(com, "ATE0");
    rig.type(com, "ATD127000000001" + std::to_string(far.port) + "\r");
    if (!rig.wait_for(com, "CONNECT"))
        return -1;
    rig.run_for(100000);
    rig.take(com);
    return far.accept_one();
}

void cut(int fd) { // a reset, not a goodbye
    linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(fd);
}

TEST(ModemSafety, GarbageInCommandModeIsBoundedAndTheModemStillAnswers) {
    TestPc pc;
    Modem modem(pc.machine(), ModemWiring{});
    std::string garbage = random_bytes(50000, 7);
    for (char &c : garbage)
        if (c == 'D' || c == 'd' || c == '=') // nothing dials out, no register changes
            c = '.';
    size_t answered = 0;
    for (char c : garbage) {
        modem.transmit(uint8_t(c));
        if (c == '\r' || c == 'x') // read now and then, as a slow computer would
            while (modem.next_received() != LINE_NONE)
                ++answered;
    }
    EXPECT_LT(answered, garbage.size() * 2);
    while (modem.next_received() != LINE_NONE) {
    }
    for (char c : std::string("\rATZE1Q0V1\rAT\r"))
        modem.transmit(uint8_t(c));
    std::string answer;
    for (int b; (b = modem.next_received()) != LINE_NONE;)
        answer += char(b);
    EXPECT_TRUE(answer.ends_with("AT\r\r\nOK\r\n")) << answer;
}

TEST(ModemSafety, GarbageFromTheFarEndPlainAndTelnet) {
    for (bool telnet : {false, true}) {
        RawListener far;
        ModemRig rig;
        ModemWiring wiring;
        wiring.telnet = telnet;
        rig.add_modem(1, wiring, 115200);
        int call = call_far_end(rig, 1, far);
        ASSERT_GE(call, 0);
        std::string garbage = random_bytes(20000, 11);
        ASSERT_EQ(send(call, garbage.data(), garbage.size(), 0), ssize_t(garbage.size()));
        rig.run_for(3 * kSecond);
        if (telnet)
            EXPECT_LE(rig.unread(1), garbage.size());
        else
            EXPECT_TRUE(rig.take(1) == garbage);
        EXPECT_EQ(rig.modem(1).phase(), Modem::Phase::Online);
        cut(call);
        EXPECT_TRUE(rig.wait_for(1, "NO CARRIER\r\n")) << telnet;
    }
}

TEST(ModemSafety, AFloodFromTheFarEndWaitsInTcpNotInTheModem) {
    RawListener far;
    ModemRig rig;
    rig.add_modem(1, {}, 19200);
    int call = call_far_end(rig, 1, far);
    ASSERT_GE(call, 0);
    std::string flood = random_bytes(60000, 3);
    size_t sent = 0;
    rig.run_until([&] {
        ssize_t n = send(call, flood.data() + sent, flood.size() - sent, MSG_DONTWAIT);
        if (n > 0)
            sent += size_t(n);
        return rig.unread(1) >= flood.size();
    });
    EXPECT_TRUE(rig.take(1) == flood) << "every byte in order, at the UART's pace";
    close(call);
}

TEST(ModemSafety, AFarEndThatNeverReadsHoldsCtsAndNeverTheComputer) {
    RawListener far;
    int small = 4096;
    setsockopt(far.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ModemRig rig;
    rig.add_modem(1, {}, 115200);
    int call = call_far_end(rig, 1, far);
    ASSERT_GE(call, 0);
    // Small kernel buffers both ends, so the modem's own queue is soon what fills.
    setsockopt(rig.modem(1).live_descriptor(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::string data = random_bytes(60000, 5);
    uint64_t before = rig.pc().uart(1).transmitted();
    rig.type(1, data);
    bool cts_dropped = false;
    ASSERT_TRUE(rig.run_until([&] {
        cts_dropped = cts_dropped || !(rig.msr(1) & kCts);
        return rig.pc().uart(1).transmitted() - before == data.size();
    })) << "the computer goes on sending";
    EXPECT_TRUE(cts_dropped);
    // The far end reads at last; TCP's window opens again in real time.
    rig.real_peer = true;
    std::string got;
    char buffer[65536];
    auto far_reads = [&] {
        for (ssize_t n; (n = recv(call, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
            got.append(buffer, size_t(n));
    };
    EXPECT_TRUE(rig.run_until(
        [&] {
            far_reads();
            return rig.msr(1) & kCts;
        },
        10 * kSecond));
    rig.run_until(
        [&] {
            far_reads();
            return false;
        },
        kSecond);
    EXPECT_LT(got.size(), data.size()) << "what found no room was dropped";
    EXPECT_TRUE(in_order_from(got, data)) << "what went, went whole and in order";
    EXPECT_TRUE(rig.msr(1) & kCts);
    close(call);
}

TEST(ModemSafety, CallsCutShortWhileRingingAndOnLine) {
    ModemRig rig;
    rig.add_modem(2);
    rig.command(2, "ATE0");
    auto caller = [&] {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(rig.modem(2).listen_port());
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        return fd;
    };
    int fd = caller();
    ASSERT_TRUE(rig.wait_for(2, "RING"));
    cut(fd);
    rig.run_for(kSecond);
    EXPECT_EQ(rig.modem(2).phase(), Modem::Phase::Idle);
    EXPECT_TRUE(rig.modem(2).listening());

    fd = caller();
    cut(fd); // gone before the modem even took it
    rig.run_for(kSecond);
    EXPECT_TRUE(rig.modem(2).listening());

    rig.command(2, "ATS0=1");
    fd = caller();
    ASSERT_TRUE(rig.wait_for(2, "CONNECT"));
    cut(fd);
    EXPECT_TRUE(rig.wait_for(2, "NO CARRIER\r\n"));
    EXPECT_EQ(rig.modem(2).phase(), Modem::Phase::Idle);
    EXPECT_TRUE(rig.modem(2).listening());
}

TEST(ModemSafety, ACallerFloodingWhileItRingsIsHeldBackAndDroppedAtTheAnswer) {
    ModemRig rig;
    rig.add_modem(2);
    rig.command(2, "ATE0");
    int caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(rig.modem(2).listen_port());
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    ASSERT_TRUE(rig.wait_for(2, "RING"));
    // The caller sends as fast as it can. An unread call fills TCP's buffers and holds it
    // back; a modem that read and dropped would take it all (and spin a core doing so).
    std::string flood = "START" + std::string(65531, 'f');
    ASSERT_EQ(send(caller, flood.data(), flood.size(), MSG_DONTWAIT), ssize_t(flood.size()));
    constexpr size_t kFar = size_t(256) << 20;
    size_t sent = flood.size();
    int held = 0;
    rig.run_until([&] {
        ssize_t n = send(caller, flood.data() + 5, flood.size() - 5, MSG_DONTWAIT);
        if (n > 0)
            sent += size_t(n);
        held = n > 0 ? 0 : held + 1;
        return held >= 50 || sent > kFar;
    });
    EXPECT_LT(sent, kFar) << "the ringing call was read";
    EXPECT_EQ(rig.modem(2).phase(), Modem::Phase::Ringing);
    rig.take(2);
    rig.type(2, "ATA\r");
    EXPECT_TRUE(rig.wait_for(2, "CONNECT 9600\r\n"));
    rig.run_for(2 * kSecond);
    EXPECT_EQ(rig.take(2).find("START"), std::string::npos) << "what came before the answer";
    close(caller);
}

TEST(ModemSafety, TheHangUpEndsACallThatALeftoverProcessStillHolds) {
    for (bool by_command : {false, true}) {
        RawListener far;
        ModemRig rig;
        rig.add_modem(1);
        int call = call_far_end(rig, 1, far);
        ASSERT_GE(call, 0);
        // A game's daemon kept its copy of descriptor 3.
        int leftover = dup(rig.modem(1).live_descriptor());
        if (by_command) {
            rig.run_for(1500000);
            rig.type(1, "+++");
            ASSERT_TRUE(rig.wait_for(1, "OK\r\n"));
            rig.command(1, "ATH");
        } else {
            rig.modem(1).hang_up(); // the program closed the port
        }
        rig.run_for(100000);
        // The far end reads what was sent (the escape's "+++" among it), then the end.
        pollfd p{call, POLLIN, 0};
        char bytes[64];
        ssize_t n = 1;
        while (n > 0 && poll(&p, 1, 5000) == 1)
            n = recv(call, bytes, sizeof bytes, MSG_DONTWAIT);
        EXPECT_EQ(n, 0) << (by_command ? "ATH" : "the port closed") << ": the far end sees no end";
        close(leftover);
        close(call);
    }
}

// What a dead link does end to end is shown in two network namespaces (tests/e2e); here, that
// every kind of call has the bound: the modem's both ways and the tcp line's.
TEST(ModemSafety, EveryCallSocketGivesUpOnADeadLinkWithinAMinute) {
    ModemRig rig;
    rig.add_modem(1);
    rig.add_modem(2);
    ASSERT_TRUE(rig.connect(1, 2));
    RawListener far;
    TcpLine tcp(rig.machine(), "COM3", "127.0.0.1:" + std::to_string(far.port));
    tcp.set_control(true, true);
    ASSERT_TRUE(rig.run_until([&] { return tcp.live_descriptor() >= 0; }, 10 * kSecond));
    const std::pair<const char *, int> calls[] = {{"caller", rig.modem(1).live_descriptor()},
                                                  {"answerer", rig.modem(2).live_descriptor()},
                                                  {"tcp line", tcp.live_descriptor()}};
    for (auto [what, fd] : calls) {
        int keepalive = 0;
        unsigned user_timeout = 0;
        socklen_t length = sizeof keepalive;
        getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &keepalive, &length);
        length = sizeof user_timeout;
        getsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, &length);
        EXPECT_EQ(keepalive, 1) << what;
        EXPECT_EQ(user_timeout, 60000u) << what << ": the bound while data waits";
    }
}

} // namespace
} // namespace pc::modem_test
