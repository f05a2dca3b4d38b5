// Bytes through the rings under interrupts, and XON/XOFF toward the peer.
#include "serial/serial.h"
#include "serial_link_fixture.h"
#include "serial_test_support.h"

#include "pc/test/test_pc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using serial_test::PortRecorder;
using serial_test::SerialLink;
using Bytes = std::vector<uint8_t>;
using Texts = std::vector<std::string>;

constexpr uint8_t XON = 0x11, XOFF = 0x13;

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (auto &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// --- the handler and the send path against a recording register file ------------------------

class SerialRegisters : public ::testing::Test {
  protected:
    void SetUp() override {
        serial_reset();
        pc_.machine().map_ports(0x20, 2, &rec_);
        pc_.machine().map_ports(0x3F8, 8, &rec_);
    }
    pc::TestPc pc_;
    PortRecorder rec_{pc_.machine(), 0x0C};
};

TEST_F(SerialRegisters, HandlerServesEveryIdentificationAndAcknowledgesOnce) {
    struct Case {
        const char *what;
        int16_t channel;
        Bytes iir;      // what the identification register reads, in turn
        uint8_t data;   // in the receive buffer
        int tx_queued;  // bytes waiting in the transmit ring ('q', 'r', ...)
        Texts accesses; // ports as the handler touches them
    } cases[] = {
        {"nothing pending", 1, {0x01}, 0, 0, {"in 3FA", "out 20 20"}},
        {"no UART answers", 1, {0xFF}, 0, 0, {"in 3FA", "out 20 20"}},
        {"channel out of range", 0, {}, 0, 0, {"out 20 20"}},
        {"next byte out", 1, {0x02, 0x01}, 0, 2, {"in 3FA", "out 3F8 71", "in 3FA", "out 20 20"}},
        {"transmitter goes idle", 1, {0x02, 0x01}, 0, 0, {"in 3FA", "in 3FA", "out 20 20"}},
        {"byte in", 1, {0x04, 0x01}, 0x5A, 0, {"in 3FA", "in 3F8", "in 3FA", "out 20 20"}},
        {"all in one entry",
         1,
         {0x04, 0x02, 0x04, 0x01},
         0x33,
         1,
         {"in 3FA", "in 3F8", "in 3FA", "out 3F8 71", "in 3FA", "in 3F8", "in 3FA", "out 20 20"}},
        // Sources the driver never enables: their status register is read to clear them.
        {"line and modem status",
         1,
         {0x06, 0x00, 0x01},
         0,
         0,
         {"in 3FA", "in 3FD", "in 3FA", "in 3FE", "in 3FA", "out 20 20"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        serial_reset();
        current_channel = c.channel;
        tx_idle = 0; // a byte is in flight
        for (int i = 0; i < c.tx_queued; ++i) {
            serial_buffer[SERIAL_RING_SIZE + i] = uint8_t('q' + i);
            tx_head = uint16_t(i + 1);
            tx_count = uint16_t(i + 1);
        }
        rec_.set(0x3F8, c.data);
        rec_.script(0x3FA, c.iir);
        rec_.log.clear();

        Registers regs{};
        pc_.machine().set_interrupt_flag(false);
        serial_interrupt(regs);
        pc_.machine().set_interrupt_flag(true);

        EXPECT_EQ(rec_.texts(), c.accesses);
    }
}

TEST_F(SerialRegisters, HandlerStateAfterEachIdentification) {
    // Transmit ring empty: the transmitter-empty identification leaves it idle.
    tx_idle = 0;
    rec_.script(0x3FA, {0x02, 0x01});
    Registers regs{};
    serial_interrupt(regs);
    EXPECT_EQ(tx_idle, 1);

    // A received byte lands in the ring at rx_head.
    rec_.set(0x3F8, 0xFF);
    rec_.script(0x3FA, {0x04, 0x01});
    serial_interrupt(regs);
    EXPECT_EQ(rx_count, 1);
    EXPECT_EQ(serial_receive_byte(), 255) << "FFh is a byte, never the -1 of an empty ring";
    EXPECT_EQ(serial_receive_byte(), -1);
    EXPECT_EQ(serial_receive_empty(), 1);
}

TEST_F(SerialRegisters, SendGoesStraightToTheIdleUartThenIntoTheRing) {
    ASSERT_EQ(serial_send_byte(0x141), 1); // only the low 8 bits go
    EXPECT_EQ(rec_.texts(), (Texts{"out 3F8 41"}));
    EXPECT_EQ(tx_count, 0);
    EXPECT_EQ(tx_idle, 0);
    for (auto &a : rec_.log)
        EXPECT_FALSE(a.interrupts_on);

    rec_.log.clear();
    ASSERT_EQ(serial_send_byte('B'), 1); // no transmitter-empty interrupt yet
    EXPECT_TRUE(rec_.log.empty());
    EXPECT_EQ(tx_count, 1);
    EXPECT_EQ(serial_buffer[SERIAL_RING_SIZE], 'B');
    EXPECT_TRUE(pc_.machine().interrupt_flag());
}

// Nothing takes bytes out of the ring here, so the 4097th byte after the direct one waits.
TEST_F(SerialRegisters, SendGivesUpOnceMoreThan95TicksHavePassed) {
    for (uint32_t before_midnight : {0u, 50u, 1u, 96u}) {
        SCOPED_TRACE(before_midnight);
        serial_reset();
        pc_.start_ticks_before_midnight(before_midnight ? before_midnight
                                                        : pc::Machine::kTicksPerDay / 2);
        for (int i = 0; i <= SERIAL_RING_SIZE; ++i)
            ASSERT_EQ(serial_send_byte(int16_t(i)), 1);
        ASSERT_EQ(tx_count, SERIAL_RING_SIZE);
        uint32_t start = pc_.machine().tick_count();
        uint16_t head = tx_head;

        EXPECT_EQ(serial_send_byte('z'), 0);

        uint32_t elapsed = (pc_.machine().tick_count() + pc::Machine::kTicksPerDay - start) %
                           pc::Machine::kTicksPerDay;
        EXPECT_EQ(elapsed, 96u);
        EXPECT_EQ(tx_count, SERIAL_RING_SIZE) << "the byte is not queued";
        EXPECT_EQ(tx_head, head);
        EXPECT_TRUE(pc_.machine().interrupt_flag());
    }
}

// --- flow control on the test PC's UART ----------------------------------------------------

using SerialFlow = SerialLink;

TEST_F(SerialFlow, XoffOnceAtExactly3096AndXonOnceBackAt1000) {
    struct Case {
        size_t sent;
        uint16_t held;
        bool xoff;
    } cases[] = {{3095, 3095, false},
                 {3096, 3096, true},
                 {3097, 3097, true},
                 {4096, 4096, true},
                 {4200, 4096, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sent);
        serial_reset();
        peer().clear_received();
        open();
        Bytes sent = data(c.sent);
        uint64_t start = m().now_us();
        peer().send(sent);
        settle();

        EXPECT_EQ(rx_count, c.held);
        EXPECT_EQ(xoff_sent, c.xoff ? 1 : 0);
        EXPECT_EQ(pc_.uart(1).overruns(), 0u);
        Bytes got = peer_got();
        ASSERT_EQ(got, c.xoff ? Bytes{XOFF} : Bytes{});
        if (c.xoff) {
            // The transmitter idled: XOFF went as the 3096th byte was stored, and took one
            // character time to leave.
            uint64_t character_us = pc_.uart(1).character_ns() / 1000;
            uint64_t left = peer().received()[0].us - start;
            EXPECT_GE(left, 3097 * character_us);
            EXPECT_LE(left, 3098 * (character_us + 1));
        }

        // The foreground takes them; XON goes when a take leaves exactly 1000.
        Bytes delivered;
        for (uint16_t left = c.held; left > 0; --left) {
            int b = serial_receive_byte();
            ASSERT_GE(b, 0);
            delivered.push_back(uint8_t(b));
            settle();
            size_t flow_bytes = (c.xoff ? 1u : 0u) + (c.xoff && left - 1 <= 1000 ? 1u : 0u);
            ASSERT_EQ(peer().received().size(), flow_bytes)
                << "after the take leaving " << left - 1;
        }
        EXPECT_EQ(delivered, Bytes(sent.begin(), sent.begin() + c.held));
        EXPECT_EQ(peer_got(), c.xoff ? (Bytes{XOFF, XON}) : Bytes{});
        EXPECT_EQ(serial_receive_byte(), -1);
        close();
    }
}

TEST_F(SerialFlow, XoffOnlyOncePerFillingUntilXonWentOut) {
    open();
    peer().send(data(3500));
    settle();
    take(2000);                 // down to 1500: no XON yet
    peer().send(data(1000, 1)); // up to 2500 and past 3096 again
    settle();
    EXPECT_EQ(peer_got(), Bytes{XOFF});
    take(1500); // exactly 1000 left
    settle();
    EXPECT_EQ(peer_got(), (Bytes{XOFF, XON}));
    peer().send(data(2096, 2)); // 3096 again: a new filling
    settle();
    EXPECT_EQ(peer_got(), (Bytes{XOFF, XON, XOFF}));
}

TEST_F(SerialFlow, XoffJumpsAheadOfEverythingQueued) {
    open();
    peer().send(data(3096, 5));
    ASSERT_TRUE(wait_until([] { return rx_count >= 3000; }));
    Bytes out = data(600, 9);
    queue(out);
    ASSERT_TRUE(wait_until([] { return xoff_sent == 1; }));
    size_t queued = tx_count;
    ASSERT_GT(queued, 400u);
    settle();

    size_t before = out.size() - queued; // already in the UART or on the wire
    Bytes expected = concat({Bytes(out.begin(), out.begin() + long(before)), Bytes{XOFF},
                             Bytes(out.begin() + long(before), out.end())});
    EXPECT_EQ(peer_got(), expected);
}

TEST_F(SerialFlow, XonWaitsBehindTheBytesQueuedBeforeIt) {
    open();
    peer().send(data(3200, 3));
    settle();
    ASSERT_EQ(peer_got(), Bytes{XOFF});
    Bytes out = data(300, 4);
    queue(out);
    ASSERT_GT(tx_count, 250);
    take(2200); // leaves 1000: XON joins the queue
    EXPECT_EQ(xoff_sent, 0);
    settle();
    EXPECT_EQ(peer_got(), concat({Bytes{XOFF}, out, Bytes{XON}}));
}

TEST_F(SerialFlow, XonAndXoffFromThePeerAreDataAndNeverHoldTheTransmitter) {
    open();
    Bytes incoming = {XOFF, 0xFF, 0x00, XON, XOFF, 0x7F, 0x80};
    peer().send(incoming);
    ASSERT_TRUE(wait_until([] { return rx_count >= 1; }));
    queue(data(50, 6)); // sent while the peer's XOFF waits unread
    settle();
    EXPECT_EQ(peer_got(), data(50, 6));
    Bytes got;
    for (int b; (b = serial_receive_byte()) != -1;)
        got.push_back(uint8_t(b));
    EXPECT_EQ(got, incoming);
    EXPECT_EQ(serial_receive_empty(), 1);
}

TEST_F(SerialFlow, FullRingDropsUntilOneByteIsTaken) {
    open();
    Bytes first = data(4100, 7);
    peer().send(first);
    settle();
    EXPECT_EQ(rx_count, 4096);
    EXPECT_EQ(pc_.uart(1).received(), 4100u) << "the last four arrived and were dropped";
    EXPECT_EQ(pc_.uart(1).overruns(), 0u);
    EXPECT_EQ(serial_receive_byte(), first[0]);
    peer().send(Bytes{0xA1, 0xA2, 0xA3});
    settle();
    EXPECT_EQ(rx_count, 4096);
    Bytes expected = concat({Bytes(first.begin() + 1, first.begin() + 4096), Bytes{0xA1}});
    EXPECT_EQ(take(5000), expected);
}

} // namespace
