/*
 * Drives the 8259 interrupt controller through ports 20h and 21h and its request lines, and checks
 * which vector acknowledge() hands out, -1 meaning none. A rising edge latches a request,
 * acknowledge() moves it into service, and an end of interrupt lets its own and lower levels
 * through again. Most tests share the fixture's freshly booted PC, so the order of raises,
 * acknowledges and EOIs within a test matters.
 */
#include "pc/test/test_pc.h"

#include <gtest/gtest.h>

namespace {

using pc::Pic8259;

class Pic8259Test : public ::testing::Test {
  protected:
    pc::TestPc pc_;
    Pic8259 &pic_ = pc_.pic();

    void open_all() { pic_.write_port(0x21, 0x00); }
    void raise(int irq) { pic_.set_irq(irq, true); }
    void lower(int irq) { pic_.set_irq(irq, false); }
    void eoi() { pic_.write_port(0x20, 0x20); }
    // Writing 0Ah to port 20h selects the request register for the next read there and 0Bh the
    // in-service one, so each helper selects its own first.
    uint8_t read_irr() {
        pic_.write_port(0x20, 0x0A);
        return pic_.read_port(0x20);
    }
    uint8_t read_isr() {
        pic_.write_port(0x20, 0x0B);
        return pic_.read_port(0x20);
    }
};

TEST_F(Pic8259Test, BootsWithVectorsFrom08AndSerialIrqsMasked) {
    EXPECT_EQ(pic_.read_port(0x21), 0xF8);
    raise(4);
    EXPECT_EQ(pic_.acknowledge(), -1) << "IRQ 4 is masked at boot";
    // EFh clears only bit 4. The request latched while masked is now delivered, at vector 08h + 4
    // = 0Ch.
    pic_.write_port(0x21, 0xEF);
    EXPECT_EQ(pic_.acknowledge(), 0x0C);
}

// Each case raises some lines with a mask, then acknowledges (with an EOI after each) until
// nothing is left; the vectors come in fixed priority order, masked ones never.
TEST_F(Pic8259Test, FixedPriorityAndMask) {
    struct Case {
        uint8_t mask;
        std::vector<int> raised;
        std::vector<int> vectors;
    } cases[] = {
        {0x00, {4, 3}, {0x0B, 0x0C}}, {0x00, {7, 2, 5}, {0x0A, 0x0D, 0x0F}},
        {0x08, {4, 3}, {0x0C}},       {0xFF, {0, 1, 2, 3, 4, 5, 6, 7}, {}},
        {0x7F, {7, 6}, {0x0F}},       {0xBF, {7, 6}, {0x0E}},
    };
    for (const Case &c : cases) {
        // A new PC for each case, so that requests left latched behind one mask cannot leak into
        // the next.
        pc::TestPc pc;
        Pic8259 &pic = pc.pic();
        pic.write_port(0x21, c.mask);
        for (int irq : c.raised)
            pic.set_irq(irq, true);
        std::vector<int> got;
        // The limit of 10 ends the loop even if acknowledge() never ran dry.
        for (int v; (v = pic.acknowledge()) >= 0 && got.size() < 10;) {
            got.push_back(v);
            pic.write_port(0x20, 0x20);
        }
        EXPECT_EQ(got, c.vectors) << "mask " << int(c.mask);
        uint8_t raised = 0;
        for (int irq : c.raised)
            raised |= uint8_t(1u << irq);
        // With mask 08h and IRQs 4 and 3 raised, raised is 18h and 08h stays behind.
        EXPECT_EQ(pic.requests(), raised & c.mask) << "masked requests stay latched";
    }
}

TEST_F(Pic8259Test, InServiceBlocksItsLevelAndLowerButNotHigher) {
    open_all();
    raise(4);
    ASSERT_EQ(pic_.acknowledge(), 0x0C);
    EXPECT_EQ(read_isr(), 0x10);
    raise(5);
    EXPECT_EQ(pic_.acknowledge(), -1) << "lower priority waits for the end of interrupt";
    raise(3);
    EXPECT_EQ(pic_.acknowledge(), 0x0B) << "higher priority nests";
    EXPECT_EQ(read_isr(), 0x18);
    eoi(); // ends IRQ 3, the highest in service
    EXPECT_EQ(read_isr(), 0x10);
    // IRQ 5 is still latched, but IRQ 4 is in service again as the highest level and holds it back
    // until the second EOI.
    EXPECT_EQ(pic_.acknowledge(), -1);
    eoi();
    EXPECT_EQ(pic_.acknowledge(), 0x0D);
}

TEST_F(Pic8259Test, InputsAreEdgeTriggered) {
    open_all();
    raise(4);
    EXPECT_EQ(read_irr(), 0x10);
    ASSERT_EQ(pic_.acknowledge(), 0x0C);
    EXPECT_EQ(read_irr(), 0x00) << "acknowledge moves the request into service";
    eoi();
    EXPECT_EQ(pic_.acknowledge(), -1) << "a line held high asks once";
    raise(4);
    EXPECT_EQ(pic_.acknowledge(), -1) << "no edge, no request";
    lower(4);
    raise(4);
    EXPECT_EQ(pic_.acknowledge(), 0x0C) << "a new rising edge asks again";
    eoi();

    raise(3);
    lower(3);
    EXPECT_EQ(read_irr(), 0x00) << "a request withdrawn before it is taken is gone";
    EXPECT_EQ(pic_.acknowledge(), -1);
}

TEST_F(Pic8259Test, InitializationWordsAndSpecificEoi) {
    // Raised before the initialization and left high, to show that ICW1 drops the latched request.
    raise(6);
    // ICW1 (edge, cascade, ICW4), ICW2 vectors at 08h, ICW3, ICW4 8086 mode.
    for (uint8_t v : {0x11, 0x08, 0x04, 0x01})
        pic_.write_port(v == 0x11 ? 0x20 : 0x21, v);
    EXPECT_EQ(pic_.read_port(0x21), 0x00) << "ICW1 clears the mask";
    EXPECT_EQ(pic_.acknowledge(), -1) << "ICW1 forgets the latched requests";
    pic_.write_port(0x21, 0xA5);
    EXPECT_EQ(pic_.read_port(0x21), 0xA5) << "after the ICWs port 21h is the mask again";
    EXPECT_EQ(pic_.vector_base(), 0x08);

    open_all();
    raise(1);
    raise(4);
    ASSERT_EQ(pic_.acknowledge(), 0x09);
    // The line has been high since the start of the test, so it must fall before it can give a new
    // edge. The request then waits behind IRQ 1, and IRQ 4 goes before it.
    lower(6);
    raise(6);
    ASSERT_EQ(pic_.acknowledge(), -1);
    pic_.write_port(0x20, 0x61); // specific EOI for IRQ 1
    EXPECT_EQ(read_isr(), 0x00);
    EXPECT_EQ(pic_.acknowledge(), 0x0C);
}

} // namespace
