/*
 * Connects a TcpLine on COM1 to a listener on the loopback interface and plays the far end of the
 * stream. DTR starts the connection and ends it, RTS decides whether received bytes reach the
 * UART, and MSR shows whether the stream is up. Waiting is done inside the harness's pump, which
 * keeps the emulated machine running while a predicate is checked, so the test's socket calls must
 * not block. Failures are judged by the exact text on standard error.
 */
#include "pc/host/lines/line_tcp.h"
#include "pc/test/test_pc.h"
#include "pc/uart_harness.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using pc::TcpLine;
using pc::Uart8250;

// A listener on a free loopback port.
class Listener {
  public:
    // Port 0 in the zeroed address lets the kernel choose a free port, which getsockname then
    // reads back.
    Listener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(fd_, 4);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~Listener() {
        if (fd_ >= 0)
            close(fd_);
    }
    uint16_t port() const { return port_; }
    void stop() {
        close(fd_);
        // Stops the destructor from closing the number again; poll also ignores a negative
        // descriptor.
        fd_ = -1;
    }
    // The next connection, non-blocking, or -1.
    int accept_one(UartHarness &h) {
        int peer = -1;
        h.pump([&] {
            pollfd p{fd_, POLLIN, 0};
            // The listening socket is a blocking one, so accept4 is called only once poll sees a
            // connection; otherwise it would stall the machine that has to connect.
            if (poll(&p, 1, 0) == 1)
                peer = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            return peer >= 0;
        });
        return peer;
    }
    // Looks without accepting, so a waiting connection stays in the queue.
    bool pending() {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

class TcpLineTest : public ::testing::Test {
  protected:
    pc::TestPc pc_;
    UartHarness com1_{pc_, 1};
    Listener listener_;
    int peer_ = -1;

    void TearDown() override {
        if (peer_ >= 0)
            close(peer_);
    }
    // Ownership goes with the unique_ptr; the returned pointer is only for looking at the line's
    // state.
    TcpLine *wire(const std::string &target) {
        auto line = std::make_unique<TcpLine>(pc_.machine(), "COM1", target);
        TcpLine *p = line.get();
        pc_.attach_line(1, std::move(line));
        return p;
    }
    std::string local() { return "127.0.0.1:" + std::to_string(listener_.port()); }
    // Ends at count bytes or at end of stream (n == 0). A read of -1 on the non-blocking socket
    // means nothing yet, and the pump goes on.
    std::string peer_read(size_t count) {
        std::string text;
        com1_.pump([&] {
            char buf[4096];
            ssize_t n = read(peer_, buf, sizeof buf);
            if (n > 0)
                text.append(buf, size_t(n));
            return text.size() >= count || n == 0;
        });
        return text;
    }
};

// Since 7 is odd, every 256 bytes hold each value once, and i / 256 shifts the next block: byte 0
// is 0, byte 256 is 1793 & 0xFF = 1. A lost or swapped block therefore shows up.
std::string pattern(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += char((i * 7 + i / 256) & 0xFF);
    return s;
}

TEST_F(TcpLineTest, ConnectsWhileDtrIsUpAndCarriesBytesBothWays) {
    struct Case {
        const char *host;
    } cases[] = {{"127.0.0.1"}, {"localhost"}}; // a name goes through the resolver thread
    for (auto c : cases) {
        TcpLine *line = wire(std::string(c.host) + ":" + std::to_string(listener_.port()));
        com1_.set_line(1, 0x03);
        // RTS alone, without DTR; the polls after it give a wrongly started connection time to
        // appear.
        com1_.out(Uart8250::MCR, 0x02);
        for (int i = 0; i < 5; ++i)
            pc_.machine().poll_descriptors(10000);
        EXPECT_FALSE(listener_.pending()) << "nothing connects before DTR";
        com1_.out(Uart8250::MCR, 0x00);
        com1_.out(Uart8250::MCR, 0x0B);
        peer_ = listener_.accept_one(com1_);
        ASSERT_GE(peer_, 0) << c.host;
        ASSERT_TRUE(com1_.pump([&] { return line->connected(); }));
        EXPECT_EQ(com1_.in(Uart8250::MSR)&0xB0, 0xB0) << "CTS, DSR and DCD while connected";
        int nodelay = 0;
        socklen_t len = sizeof nodelay;
        getsockopt(line->live_descriptor(), IPPROTO_TCP, TCP_NODELAY, &nodelay, &len);
        // With TCP_NODELAY the kernel does not hold back small writes to gather more data.
        EXPECT_EQ(nodelay, 1);

        std::string data = pattern(300);
        ASSERT_TRUE(com1_.send(data));
        EXPECT_EQ(peer_read(data.size()), data);
        com1_.got.clear();
        ASSERT_EQ(write(peer_, data.data(), data.size()), ssize_t(data.size()));
        EXPECT_TRUE(com1_.receive(data.size()));
        EXPECT_EQ(com1_.got, data);

        com1_.out(Uart8250::MCR, 0x00);
        EXPECT_FALSE(line->connected());
        EXPECT_EQ(com1_.in(Uart8250::MSR)&0xB0, 0x00);
        // An empty result for one wanted byte means the peer saw the end of the stream and no
        // stray data.
        EXPECT_EQ(peer_read(1), "") << "DTR down closes the stream";
        close(peer_);
        peer_ = -1;
    }
    EXPECT_EQ(pc_.stderr_text(), "");
}

TEST_F(TcpLineTest, RefusedIsReportedOnce) {
    std::string target = local();
    // The port was in use a moment ago and is now closed, so loopback refuses the connection
    // instead of letting it time out.
    listener_.stop(); // nothing listens there now
    TcpLine *line = wire(target);
    // Each round raises DTR for a new attempt and drops it again; the second failure must add no
    // message.
    for (int i = 0; i < 2; ++i) {
        com1_.out(Uart8250::MCR, 0x0B);
        EXPECT_TRUE(com1_.pump([&] { return !line->connecting(); }));
        EXPECT_FALSE(line->connected());
        EXPECT_EQ(com1_.in(Uart8250::MSR)&0xB0, 0x00);
        com1_.out(Uart8250::MCR, 0x00);
    }
    EXPECT_EQ(pc_.stderr_text(), "vtxlink: COM1: tcp " + target + ": connection refused\n");
}

TEST_F(TcpLineTest, FarEndHangingUpDropsDcdAfterItsLastBytes) {
    TcpLine *line = wire(local());
    com1_.set_line(1, 0x03);
    com1_.out(Uart8250::MCR, 0x0B);
    peer_ = listener_.accept_one(com1_);
    ASSERT_TRUE(com1_.pump([&] { return line->connected(); }));
    ASSERT_EQ(write(peer_, "bye", 3), 3);
    // Closed straight after the write, so the data and the end of the stream may reach the line
    // together. The bytes must still be delivered before the carrier drops.
    close(peer_);
    peer_ = -1;
    EXPECT_TRUE(com1_.receive(3));
    EXPECT_EQ(com1_.got, "bye");
    EXPECT_TRUE(com1_.pump([&] { return !line->connected(); }));
    EXPECT_EQ(com1_.in(Uart8250::MSR)&0xB0, 0x00);
    EXPECT_EQ(pc_.stderr_text(), "") << "a far end hanging up is no fault";
}

// More than the line's buffer: while RTS is down nothing is taken; once up, every byte arrives
// in order at the UART's pace with the socket read as room frees.
TEST_F(TcpLineTest, RtsDownHoldsBytesAndFlowControlLosesNone) {
    TcpLine *line = wire(local());
    com1_.set_line(1, 0x03);
    com1_.out(Uart8250::MCR, 0x09); // DTR, OUT2, no RTS
    peer_ = listener_.accept_one(com1_);
    ASSERT_TRUE(com1_.pump([&] { return line->connected(); }));
    std::string data = pattern(20000);
    size_t written = 0;
    com1_.pump([&] {
        // The socket takes only part of the data at a time, so written is the offset for the next
        // try; a failed write adds nothing.
        ssize_t n = write(peer_, data.data() + written, data.size() - written);
        if (n > 0)
            written += size_t(n);
        return written == data.size();
    });
    ASSERT_EQ(written, data.size());
    // At 115200 bit/s, 100000 us would be enough for about 1150 bytes if RTS did not hold them
    // back.
    pc_.advance_us(100000);
    pc_.machine().poll_descriptors(10000);
    EXPECT_EQ(pc_.uart(1).received(), 0u) << "RTS down: nothing offered to the UART";
    com1_.out(Uart8250::MCR, 0x0B);
    EXPECT_TRUE(com1_.receive(data.size()));
    EXPECT_EQ(com1_.got.size(), data.size());
    // Compared as a bool, so a mismatch does not print two strings of 20000 bytes.
    EXPECT_TRUE(com1_.got == data);
    EXPECT_EQ(pc_.uart(1).overruns(), 0u);
}

TEST_F(TcpLineTest, BadTargetIsReported) {
    TcpLine *line = wire("no-port-here");
    com1_.out(Uart8250::MCR, 0x0B);
    // No pump is needed: a target without a port is refused as soon as DTR rises.
    EXPECT_FALSE(line->connecting());
    EXPECT_EQ(pc_.stderr_text(), "vtxlink: COM1: tcp no-port-here: not a HOST:PORT\n");
}

} // namespace
