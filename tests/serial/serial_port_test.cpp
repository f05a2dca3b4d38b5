// Bringing a port into service and out of it: the exact register work, the bounds, the waits.
#include "serial/serial.h"
#include "serial_test_support.h"

#include "pc/test/test_pc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using serial_test::PortRecorder;
using Texts = std::vector<std::string>;

// The text must match what PortRecorder logs, character for character. Two is only the minimum
// digit count, so port 0x21 gives "in 21" and port 0x3F8 gives "in 3F8". The value read is not
// part of the text.
std::string in(unsigned port) {
    return "in " + PortRecorder::hex(port, 2);
}
std::string out(unsigned port, unsigned value) {
    return "out " + PortRecorder::hex(port, 2) + " " + PortRecorder::hex(value, 2);
}

constexpr FarPtr kOldHandler{0x1234, 0x5678};

// The 8259 and the UARTs of COM1 and COM4 replaced by one recording register file.
class SerialPortRegisters : public ::testing::Test {
  protected:
    void SetUp() override {
        serial_reset();
        m().map_ports(0x20, 2, &rec_);
        for (uint16_t base : {0x3F8, 0x2F8, 0x3E8, 0x2E8})
            m().map_ports(base, 8, &rec_);
    }
    pc::Machine &m() { return pc_.machine(); }
    // A day's ticks are added before the subtraction so that the unsigned result survives the
    // count returning to 0 at midnight. With a start one tick before midnight and a count of 7
    // now, 7 + day - (day - 1) gives 8. Spans of a whole day or more cannot be told apart.
    uint32_t ticks_since(uint32_t start) {
        return (m().tick_count() + pc::Machine::kTicksPerDay - start) % pc::Machine::kTicksPerDay;
    }

    pc::TestPc pc_;
    // Must stay declared after pc_, because its initializer uses pc_'s machine and members are
    // built in declaration order. Vector 0x0C belongs to IRQ 4, as IRQ n arrives on vector n + 8.
    PortRecorder rec_{pc_.machine(), 0x0C};
};

TEST_F(SerialPortRegisters, SetPortStoresOnlyValuesInBounds) {
    // The rows sit on both sides of each limit: channels 1 to 4, bases 256 to 1024 and IRQs 2 to 7
    // are stored, and one value outside its range refuses the whole call.
    struct Case {
        int16_t channel, base, irq;
        bool stored;
    } cases[] = {
        {1, 0x2F8, 3, true}, {0, 0x2F8, 3, false},  {5, 0x2F8, 3, false},  {2, 255, 3, false},
        {2, 1025, 3, false}, {2, 0x300, 1, false},  {2, 0x300, 8, false},  {3, 256, 2, true},
        {4, 1024, 7, true},  {-1, 0x300, 4, false}, {2, -0x300, 4, false},
    };
    for (const Case &c : cases) {
        serial_reset();
        ComPorts before = ComPortTable;
        serial_set_port(c.channel, c.base, c.irq);
        for (int i = 0; i < 4; ++i) {
            // Channels count from 1 and table entries from 0. All four entries are compared, so a
            // store into a neighbouring entry fails too.
            bool target = c.stored && i == c.channel - 1;
            SCOPED_TRACE(testing::Message() << "channel " << c.channel << " base " << c.base
                                            << " irq " << c.irq << " entry " << i + 1);
            EXPECT_EQ(ComPortTable.base[i], target ? c.base : before.base[i]);
            EXPECT_EQ(ComPortTable.irq[i], target ? c.irq : before.irq[i]);
        }
    }
    // A refused value leaves the earlier entry in force.
    serial_set_port(2, 0x300, 5);
    // The base alone would be accepted; IRQ 9 is not. Both fields must keep their old values, so
    // the call may not store one before it has checked the other.
    serial_set_port(2, 0x310, 9);
    EXPECT_EQ(ComPortTable.base[1], 0x300);
    EXPECT_EQ(ComPortTable.irq[1], 5);
}

TEST_F(SerialPortRegisters, OpenRefusesChannelsOutsideOneToFour) {
    current_channel = 3;
    // These are the vectors of IRQ 2 to 7, the range serial_set_port accepts, so a handler
    // installed for any permitted IRQ would be noticed.
    for (int v = 0x0A; v <= 0x0F; ++v)
        m().set_vector(v, kOldHandler);
    for (int16_t channel : {0, 5, -1, 300}) {
        EXPECT_EQ(serial_open(channel), 0) << channel;
        EXPECT_EQ(current_channel, 3);
        EXPECT_EQ(saved_vector, (FarPtr{0, 0}));
        for (int v = 0x0A; v <= 0x0F; ++v)
            EXPECT_EQ(m().vector(v), kOldHandler) << channel;
        EXPECT_TRUE(rec_.log.empty()) << channel;
    }
}

TEST_F(SerialPortRegisters, OpenTakesTheVectorThenSetsUpWithInterruptsOff) {
    struct Case {
        int16_t channel;
        uint16_t base;
        int irq;
        // Open clears one bit, 1 << irq, and keeps the rest: for IRQ 7, 0x84 without 0x80 is 0x04.
        // A bit that is already clear stays clear.
        uint8_t mask_before, mask_after;
    } cases[] = {
        {1, 0x3F8, 4, 0xFF, 0xEF}, // only the port's bit cleared
        {4, 0x2E8, 7, 0x84, 0x04},
        {2, 0x2F8, 3, 0x00, 0x00},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.channel);
        serial_reset();
        rec_.log.clear();
        // The recorder follows one vector at a time, so it has to be pointed at this port's before
        // the open for the per-access check below to mean anything.
        rec_.watch_vector(c.irq + 8);
        rec_.set(0x21, c.mask_before);
        rec_.set(c.base + 3, 0xC3); // divisor latch and break on, 8 data bits
        m().set_vector(c.irq + 8, kOldHandler);

        ASSERT_EQ(serial_open(c.channel), 1);

        uint16_t b = c.base;
        // The whole log is compared, so an extra, missing or reordered access fails. The 8259 is
        // unmasked first and acknowledged last.
        Texts expected = {in(0x21),       out(0x21, c.mask_after),
                          out(b + 1, 3),  in(b),
                          in(b + 1),      in(b + 2),
                          in(b + 3),      in(b + 4),
                          in(b + 5),      in(b + 3),
                          out(b + 3, 3),  out(b + 4, 0x0B),
                          out(0x20, 0x20)};
        EXPECT_EQ(rec_.texts(), expected);
        FarPtr ours = code_address(serial_interrupt);
        for (auto &a : rec_.log) {
            EXPECT_FALSE(a.interrupts_on) << a.text;
            // This holds from the first logged access on, so the handler must be in place before
            // the mask register is even read.
            EXPECT_EQ(a.vector, ours) << a.text;
        }
        EXPECT_EQ(current_channel, c.channel);
        EXPECT_EQ(saved_vector, kOldHandler);
        EXPECT_EQ(m().vector(c.irq + 8), ours);
        EXPECT_TRUE(m().interrupt_flag());
    }
}

TEST_F(SerialPortRegisters, CloseMasksWithOtherBitsAsTheyAreThenGivesTheVectorBack) {
    m().set_vector(0x0C, kOldHandler);
    rec_.set(0x21, 0xB8);
    ASSERT_EQ(serial_open(1), 1);
    rec_.log.clear();
    // Close must set its bit in the mask as it stands now: 0x22 with 0x10 added is 0x32. Writing
    // back the 0xB8 from before the open would undo the other change.
    rec_.set(0x21, 0x22);  // changed by someone else since the open
    // Close drops only the latch bit, 0xC3 to 0x43. While the latch is on, base + 1 is the
    // divisor's high byte, so the 0 written to 3F9 would not reach the interrupt enable register.
    rec_.set(0x3FB, 0xC3); // divisor latch left on, break on
    rec_.set(0x3FD, 0x60); // transmitter done

    serial_close();

    Texts expected = {in(0x3FD),        in(0x21),      out(0x21, 0x32), in(0x3FB),
                      out(0x3FB, 0x43), out(0x3F9, 0), out(0x3FC, 0)};
    EXPECT_EQ(rec_.texts(), expected);
    FarPtr ours = code_address(serial_interrupt);
    // Entry 0 is the wait's status read, which runs with interrupts on and is checked separately
    // below.
    for (size_t i = 1; i < rec_.log.size(); ++i) {
        EXPECT_FALSE(rec_.log[i].interrupts_on) << rec_.log[i].text;
        EXPECT_EQ(rec_.log[i].vector, ours) << "the vector goes back only after the port is quiet";
    }
    EXPECT_TRUE(rec_.log[0].interrupts_on) << "the waits run with interrupts on";
    EXPECT_EQ(m().vector(0x0C), kOldHandler);
    EXPECT_TRUE(m().interrupt_flag());
    EXPECT_EQ(current_channel, 1);
}

TEST_F(SerialPortRegisters, SetLineWritesDivisorAndFormatWithInterruptsOff) {
    // The divisor is 115200 / speed rounded down, so 500 gives 230. The format byte adds up data
    // bits less 5, 0x04 for a stop value of 2 or 3, and the parity bits: 7, 2, 101 gives 0x02 +
    // 0x04 + 0x18 = 0x1E. A bad speed touches no register, but bad data bits return 0 with the new
    // divisor already written and the old format put back.
    struct Case {
        int32_t speed;
        int16_t data, stop, parity;
        int result;
        int divisor; // -1: no register touched
        uint8_t lcr;
    } cases[] = {
        {115200, 8, 1, 100, 1, 1, 0x03}, {9600, 8, 1, 100, 1, 12, 0x03},
        {1200, 8, 1, 100, 1, 96, 0x03},  {500, 8, 1, 100, 1, 230, 0x03},
        {150, 8, 1, 100, 1, 768, 0x03},  {149, 8, 1, 100, 0, -1, 0},
        {115201, 8, 1, 100, 0, -1, 0},   {0, 8, 1, 100, 0, -1, 0},
        {-9600, 8, 1, 100, 0, -1, 0},    {9600, 5, 1, 100, 1, 12, 0x00},
        {9600, 6, 0, 100, 1, 12, 0x01},  {9600, 7, 2, 101, 1, 12, 0x1E},
        {9600, 8, 3, 102, 1, 12, 0x0F},  {9600, 8, 1, 103, 1, 12, 0x2B},
        {9600, 8, -2, 104, 1, 12, 0x3B}, {9600, 8, 1, 105, 1, 12, 0x0B},
        {9600, 8, 1, 99, 1, 12, 0x0B},   {9600, 4, 1, 100, 0, 12, 0x1A},
        {9600, 9, 1, 100, 0, 12, 0x1A},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.speed << " " << c.data << " " << c.stop << " " << c.parity);
        rec_.log.clear();
        // Set again for each row, since the row before overwrote it; the rows with 4 and 9 data
        // bits expect exactly this value back.
        rec_.set(0x3FB, 0x1A); // the format before: 7 data bits, even parity
        EXPECT_EQ(serial_set_line(c.speed, c.data, c.stop, c.parity), c.result);
        if (c.divisor < 0) {
            EXPECT_TRUE(rec_.log.empty());
            continue;
        }
        // The divisor goes out high byte first, between switching the latch on and writing the
        // format, which switches it off. Speed 150 gives 768, or 0x300: 03 to 3F9, then 00 to 3F8.
        Texts expected = {in(0x3FB), out(0x3FB, 0x80), out(0x3F9, unsigned(c.divisor) >> 8),
                          out(0x3F8, unsigned(c.divisor) & 0xFF), out(0x3FB, c.lcr)};
        EXPECT_EQ(rec_.texts(), expected);
        for (auto &a : rec_.log)
            EXPECT_FALSE(a.interrupts_on) << a.text;
        EXPECT_TRUE(m().interrupt_flag());
    }
}

TEST_F(SerialPortRegisters, BreakIsHeldFourTicksThenTheLineIdlesFourMore) {
    // 0 stands for mid-day. Starting 1 or 2 ticks before midnight puts the change of day inside
    // the break; starting 5 before puts it in the idle time after.
    for (uint32_t before_midnight : {0u, 2u, 1u, 5u}) {
        SCOPED_TRACE(before_midnight);
        pc_.start_ticks_before_midnight(before_midnight ? before_midnight
                                                        : pc::Machine::kTicksPerDay / 2);
        rec_.log.clear();
        rec_.set(0x3FB, 0x03);
        m().changed(); // the foreground has just been busy: its first tick reading is fresh
        uint32_t start = m().tick_count();

        serial_send_break();

        // An assertion that stops the test, because the lines below index entries 1 and 3. The
        // break is bit 0x40 added to the format and taken away again.
        ASSERT_EQ(rec_.texts(), (Texts{in(0x3FB), out(0x3FB, 0x43), in(0x3FB), out(0x3FB, 0x03)}));
        EXPECT_EQ(rec_.log[1].tick, start);
        EXPECT_EQ(
            (rec_.log[3].tick + pc::Machine::kTicksPerDay - start) % pc::Machine::kTicksPerDay, 4u);
        EXPECT_EQ(ticks_since(start), 8u);
        for (auto &a : rec_.log)
            EXPECT_FALSE(a.interrupts_on) << a.text;
    }
}

// Without interrupts nothing leaves the transmit ring, so the close's drain gives up; an LSR
// that never shows the transmitter done makes the second wait give up too. The second wait's
// start reading follows the drain's last reading with nothing in between, which the PC takes
// for a busy-wait: it reads the next tick, one more than the limits alone.
TEST_F(SerialPortRegisters, CloseWaitsEndOnTheirLimits) {
    struct Case {
        int queued; // bytes offered before the close; the first goes straight to the UART
        uint8_t lsr;
        uint32_t before_midnight; // 0: mid-day
        // The two waits add up: 192 ticks when only the drain gives up, 20 when only the
        // transmitter wait does, 212 for both. Starts 100 and 1 ticks before midnight must give
        // the same total.
        uint32_t ticks;
    } cases[] = {
        {1, 0x60, 0, 0},   {1, 0x20, 0, 20},    {3, 0x60, 0, 192},
        {3, 0x00, 0, 212}, {3, 0x00, 100, 212}, {3, 0x00, 1, 212},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.queued << " " << int(c.lsr) << " " << c.before_midnight);
        // Needed in each round, because a close whose drain gave up leaves its bytes counted in
        // tx_count.
        serial_reset();
        pc_.start_ticks_before_midnight(c.before_midnight ? c.before_midnight
                                                          : pc::Machine::kTicksPerDay / 2);
        rec_.set(0x3FD, c.lsr);
        ASSERT_EQ(serial_open(1), 1);
        for (int i = 0; i < c.queued; ++i)
            ASSERT_EQ(serial_send_byte(int16_t('a' + i)), 1);
        // Makes the start reading below count as fresh; taken for part of a busy-wait, it could
        // move the clock on by a tick and upset the exact counts.
        m().changed();
        uint32_t start = m().tick_count();

        serial_close();

        EXPECT_EQ(ticks_since(start), c.ticks);
        // The first byte went to the UART and never entered the ring, so three offered bytes leave
        // two.
        EXPECT_EQ(tx_count, c.queued - 1) << "a drain that gives up discards nothing";
        // The port is shut down even when both waits ran out.
        EXPECT_EQ(rec_.value(0x3FC), 0);
        EXPECT_EQ(rec_.value(0x3F9), 0);
    }
}

} // namespace
