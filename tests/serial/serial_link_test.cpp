// The port's life on the test PC's UARTs: a close that cannot drain, moving to another channel,
// and interrupt sources the driver never enables.
#include "serial/serial.h"
#include "serial_link_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using serial_test::SerialLink;

constexpr FarPtr kBiosHandler{0xF000, 0xFF53};

uint32_t ticks_between(uint32_t start, uint32_t end) {
    return (end + pc::Machine::kTicksPerDay - start) % pc::Machine::kTicksPerDay;
}

// The test PC wires COM3's UART to IRQ 4, the table says IRQ 5: no interrupt reaches the driver,
// so after the byte written straight to the idle UART everything stays in the ring.
TEST_F(SerialLink, CloseThatCannotDrainGivesUpAndTheNextOpenStartsClean) {
    ASSERT_EQ(ComPortTable.irq[2], 5);
    ASSERT_EQ(pc_.uart(3).irq(), 4);
    m().set_vector(0x0D, kBiosHandler);
    uint8_t mask = pc_.pic().mask();
    open(3);
    EXPECT_EQ(pc_.pic().mask(), mask & ~0x20);
    queue(data(10));
    EXPECT_EQ(tx_count, 9);
    m().changed();
    uint32_t start = m().tick_count();

    close();

    // The drain gives up after 191 ticks; the UART has long sent its one byte, so the wait for
    // the last byte ends at its first reading (which, straight after the drain's last one,
    // reads the next tick).
    EXPECT_EQ(ticks_between(start, m().tick_count()), 192u);
    EXPECT_EQ(peer(3).received_text(), std::string(1, char(data(1)[0])));
    EXPECT_EQ(tx_count, 9) << "nothing discarded by the close";
    EXPECT_EQ(pc_.pic().mask(), mask);
    EXPECT_EQ(m().vector(0x0D), kBiosHandler);
    EXPECT_FALSE(peer(3).dtr());
    EXPECT_FALSE(peer(3).rts());

    // Wired right, the port sends what is offered now, not the bytes left from the last call.
    serial_set_port(3, 0x3E8, 4);
    open(3);
    queue(Bytes{'o', 'k'});
    settle();
    EXPECT_EQ(peer(3).received_text().substr(1), "ok");
}

TEST_F(SerialLink, ClosingChannel1ThenOpeningChannel2) {
    constexpr FarPtr kOld0B{0x0070, 0x0010}, kOld0C{0x0070, 0x0020};
    m().set_vector(0x0B, kOld0B);
    m().set_vector(0x0C, kOld0C);
    uint8_t mask = pc_.pic().mask();

    open(1);
    peer(1).send("x");
    queue(Bytes{'o', 'n', 'e'});
    settle();
    close();
    EXPECT_EQ(m().vector(0x0C), kOld0C);
    EXPECT_EQ(pc_.pic().mask(), mask | 0x10);

    open(2);
    EXPECT_EQ(current_channel, 2);
    EXPECT_EQ(m().vector(0x0B), code_address(serial_interrupt));
    EXPECT_EQ(m().vector(0x0C), kOld0C);
    EXPECT_EQ(pc_.pic().mask(), (mask | 0x10) & ~0x08);
    peer(2).send("hi");
    peer(1).send("lost"); // channel 1 is closed: nobody serves it
    queue(Bytes{'t', 'w', 'o'});
    settle();

    EXPECT_EQ(peer(1).received_text(), "one");
    EXPECT_EQ(peer(2).received_text(), "two");
    EXPECT_FALSE(peer(1).dtr());
    EXPECT_TRUE(peer(2).dtr());
    EXPECT_TRUE(peer(2).rts());
    EXPECT_EQ(peer(2).divisor(), 1);
    EXPECT_EQ(peer(2).format(), 0x03);
    // The byte left in the ring at the close comes first.
    EXPECT_EQ(take(10), (Bytes{'x', 'h', 'i'}));
}

// Someone else enabled every source: the handler clears the identifications it has no use for
// and goes on serving the port, rather than seeing the same one for ever.
TEST_F(SerialLink, LineAndModemStatusIdentificationsAreClearedAndServingGoesOn) {
    struct Case {
        const char *what;
        std::function<void(pc::ScriptedLine &)> raise;
        std::string received;
    } cases[] = {
        {"modem status",
         [](pc::ScriptedLine &p) {
             p.set_status(pc::ModemStatus{true, true, true, false});
         },
         "ab"},
        {"line status", [](pc::ScriptedLine &p) { p.send_character('P' | pc::LINE_PARITY_ERROR); },
         "Pab"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        serial_reset();
        open();
        outp(0x3F9, 0x0F);
        c.raise(peer());
        peer().send("ab");
        queue(Bytes{'c'});
        settle();
        Bytes got = take(10);
        EXPECT_EQ(std::string(got.begin(), got.end()), c.received);
        EXPECT_EQ(pc_.uart(1).iir(), 0x01) << "nothing left pending";
        EXPECT_EQ(peer().received_text().back(), 'c');
        close();
    }
}

} // namespace
