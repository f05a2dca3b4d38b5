#include "pc/test/test_pc.h"

#include <gtest/gtest.h>

namespace {

using pc::ModemStatus;
using pc::Uart8250;

// Registers are reached on the device itself, so a test sees exactly one access each; timing
// tests let virtual time pass with advance_us.
class Uart8250Test : public ::testing::Test {
  protected:
    pc::TestPc pc_;
    Uart8250 &uart_ = pc_.uart(1);
    pc::ScriptedLine &peer_ = pc_.line(1);

    uint8_t in(uint16_t reg) { return uart_.read_port(uint16_t(0x3F8 + reg)); }
    void out(uint16_t reg, uint8_t v) { uart_.write_port(uint16_t(0x3F8 + reg), v); }
    void set_line(uint16_t divisor, uint8_t lcr) {
        out(Uart8250::LCR, 0x80);
        out(Uart8250::DLL, uint8_t(divisor));
        out(Uart8250::DLM, uint8_t(divisor >> 8));
        out(Uart8250::LCR, lcr);
    }
    uint64_t now() { return pc_.machine().now_us(); }
};

TEST_F(Uart8250Test, BootState) {
    EXPECT_EQ(in(Uart8250::IER), 0x00);
    EXPECT_EQ(in(Uart8250::IIR), 0x01);
    EXPECT_EQ(in(Uart8250::LCR), 0x03);
    EXPECT_EQ(in(Uart8250::MCR), 0x00);
    EXPECT_EQ(in(Uart8250::LSR), 0x60);
    EXPECT_EQ(in(Uart8250::MSR), 0x00);
    EXPECT_EQ(in(Uart8250::SCR), 0xFF) << "no scratch register on a plain 8250";
    EXPECT_EQ(uart_.divisor(), 12);
    EXPECT_FALSE(uart_.irq_level());
    EXPECT_EQ(pc_.machine().next_event_us(), UINT64_MAX) << "an idle UART runs no timer";
    struct Port {
        int n;
        uint16_t base;
        int irq;
    } ports[] = {{1, 0x3F8, 4}, {2, 0x2F8, 3}, {3, 0x3E8, 4}, {4, 0x2E8, 3}};
    for (auto p : ports) {
        EXPECT_EQ(pc_.uart(p.n).base(), p.base);
        EXPECT_EQ(pc_.uart(p.n).irq(), p.irq);
        EXPECT_EQ(pc_.machine().in(uint16_t(p.base + 5)), 0x60);
    }
}

TEST_F(Uart8250Test, DivisorLatchUnderLcrBit7) {
    ASSERT_EQ(peer_.formats().size(), 1u) << "told at boot";
    out(Uart8250::IER, 0x05);
    out(Uart8250::LCR, 0x83);
    EXPECT_EQ(in(Uart8250::DLL), 12);
    EXPECT_EQ(in(Uart8250::DLM), 0);
    out(Uart8250::DLL, 0x00);
    out(Uart8250::DLM, 0x03);
    EXPECT_EQ(in(Uart8250::DLL), 0x00);
    EXPECT_EQ(in(Uart8250::DLM), 0x03);
    EXPECT_TRUE(peer_.received().empty()) << "a write to the latch sends nothing";
    EXPECT_EQ(peer_.formats().size(), 1u) << "the line hears the format once the latch closes";
    out(Uart8250::LCR, 0x1A);
    EXPECT_EQ(uart_.divisor(), 768);
    EXPECT_EQ(in(Uart8250::IER), 0x05) << "IER is back at +1";
    ASSERT_EQ(peer_.formats().size(), 2u);
    EXPECT_EQ(peer_.divisor(), 768);
    EXPECT_EQ(peer_.format(), 0x1A);
    out(Uart8250::LCR, 0x1A);
    EXPECT_EQ(peer_.formats().size(), 2u) << "only changes are told";
}

// One character's time: start bit, data bits, parity, stop bits, at 115200 / divisor.
TEST_F(Uart8250Test, CharacterTimeFollowsFormatAndSpeed) {
    struct Case {
        uint16_t divisor;
        uint8_t lcr;
        uint64_t ns;
    } cases[] = {
        {1, 0x03, 86805},    // 8N1 at 115200: 10 bits
        {12, 0x03, 1041666}, // 8N1 at 9600
        {96, 0x1A, 8333333}, // 7E1 at 1200: 10 bits
        {1, 0x0F, 104166},   // 8O2: 12 bits
        {1, 0x04, 65104},    // 5N1.5: 7.5 bits
        {768, 0x00, 46666666},
    };
    for (auto c : cases) {
        set_line(c.divisor, c.lcr);
        EXPECT_EQ(uart_.character_ns(), c.ns) << c.divisor << " " << int(c.lcr);
    }
}

TEST_F(Uart8250Test, TransmitterPipelineAndTiming) {
    set_line(1, 0x03);
    out(Uart8250::THR, 'a');
    EXPECT_EQ(in(Uart8250::LSR), 0x20) << "holding register free, shift register busy";
    out(Uart8250::THR, 'b');
    EXPECT_EQ(in(Uart8250::LSR), 0x00);
    pc_.advance_us(87);
    EXPECT_EQ(peer_.received_text(), "a");
    EXPECT_EQ(in(Uart8250::LSR), 0x20);
    pc_.advance_us(87);
    EXPECT_EQ(in(Uart8250::LSR), 0x60);
    ASSERT_EQ(peer_.received().size(), 2u);
    EXPECT_EQ(peer_.received()[0].us, 87u);
    EXPECT_EQ(peer_.received()[1].us, 174u) << "back to back, no drift";
    EXPECT_EQ(pc_.machine().next_event_us(), UINT64_MAX);

    // 1000 characters back to back at 115200 take 86.8 ms, not 86 or 87.
    for (int i = 0; i < 1000; ++i) {
        while (!(uart_.lsr() & 0x20))
            pc_.machine().run_due_events(), pc_.clock().set(pc_.machine().next_event_us());
        out(Uart8250::THR, uint8_t(i));
    }
    pc_.advance_us(200000);
    ASSERT_EQ(peer_.received().size(), 1002u);
    EXPECT_NEAR(double(peer_.received().back().us - peer_.received()[2].us), 999 * 86.806, 1.5);
}

// A host that wakes the PC late owes characters: they come a quarter of a character apart, so
// a program that reads each as it comes loses none, and the wire's pace is made good.
TEST_F(Uart8250Test, ALateHostCatchesUpWithoutOverrunning) {
    set_line(1, 0x03);
    peer_.send(std::string(10, 'r'));
    pc_.advance_us(87); // the first character is in
    std::string got(1, char(in(Uart8250::RBR)));
    pc_.clock().set(pc_.machine().now_us() + 1000); // asleep for about 11 characters
    while (got.size() < 10 && pc_.machine().next_event_us() != UINT64_MAX) {
        pc_.machine().run_due_events(); // each wake-up takes what is due, then the program reads
        if (uart_.lsr() & Uart8250::LSR_DR)
            got += char(in(Uart8250::RBR));
        pc_.clock().set(pc_.machine().next_event_us());
    }
    EXPECT_EQ(got, std::string(10, 'r'));
    EXPECT_EQ(uart_.overruns(), 0u);
    EXPECT_LT(pc_.machine().now_us(), 87u + 1000 + 9 * 22 + 2) << "caught up at 4 times the pace";

    pc_.advance_us(1000);
    peer_.send("abc");
    pc_.advance_us(87);
    EXPECT_EQ(in(Uart8250::RBR), 'a');
    pc_.clock().set(pc_.machine().now_us() + 100000); // owed far more than 16: written off
    pc_.machine().run_due_events();
    uint64_t woke = pc_.machine().now_us();
    EXPECT_EQ(in(Uart8250::RBR), 'b');
    EXPECT_GE(pc_.machine().next_event_us(), woke + 86) << "back on the wire's pace, no burst";
    pc_.advance_us(200);
    EXPECT_EQ(in(Uart8250::RBR), 'c');
    EXPECT_EQ(uart_.overruns(), 0u);
}

TEST_F(Uart8250Test, WordLengthMasksBothWays) {
    set_line(1, 0x02); // 7 data bits
    out(Uart8250::THR, 0xFF);
    peer_.send("\xC1");
    pc_.advance_us(1000);
    EXPECT_EQ(peer_.received().at(0).value, 0x7F);
    EXPECT_EQ(in(Uart8250::RBR), 0x41);
}

TEST_F(Uart8250Test, ReceiverTakesOneByteACharacterTimeAndOverruns) {
    set_line(1, 0x03);
    peer_.send("xyz");
    pc_.advance_us(86);
    EXPECT_EQ(in(Uart8250::LSR)&0x01, 0) << "the first byte is still on the wire";
    pc_.advance_us(1);
    EXPECT_EQ(in(Uart8250::LSR), 0x61);
    EXPECT_EQ(in(Uart8250::RBR), 'x');
    EXPECT_EQ(in(Uart8250::LSR), 0x60) << "reading RBR clears data ready";
    EXPECT_EQ(in(Uart8250::RBR), 'x') << "RBR keeps its byte";
    pc_.advance_us(200);
    EXPECT_EQ(peer_.pending(), 0u);
    EXPECT_EQ(in(Uart8250::LSR), 0x63) << "y was overwritten by z";
    EXPECT_EQ(in(Uart8250::LSR), 0x61) << "reading LSR clears its error bits";
    EXPECT_EQ(in(Uart8250::RBR), 'z');
    EXPECT_EQ(uart_.overruns(), 1u);
    EXPECT_EQ(uart_.received(), 3u);
    pc_.advance_us(1000);
    EXPECT_EQ(pc_.machine().next_event_us(), UINT64_MAX) << "no timer once the line is empty";
}

TEST_F(Uart8250Test, LineConditionsShowInLsr) {
    struct Case {
        int character;
        uint8_t rbr, lsr;
    } cases[] = {
        {'p' | pc::LINE_PARITY_ERROR, 'p', 0x65},
        {'f' | pc::LINE_FRAMING_ERROR, 'f', 0x69},
        {pc::LINE_BREAK, 0x00, 0x71},
        {0xFF, 0xFF, 0x61},
    };
    set_line(1, 0x03);
    for (auto c : cases) {
        peer_.send_character(c.character);
        pc_.advance_us(100);
        EXPECT_EQ(in(Uart8250::LSR), c.lsr) << std::hex << c.character;
        EXPECT_EQ(in(Uart8250::RBR), c.rbr);
        EXPECT_EQ(in(Uart8250::LSR), 0x60);
    }
}

// The identification reports the highest pending condition that IER enables.
TEST_F(Uart8250Test, InterruptIdentificationPriority) {
    struct Case {
        uint8_t ier;
        bool line_error, data, thre, modem;
        uint8_t iir;
    } cases[] = {
        {0x0F, true, true, true, true, 0x06},    {0x0B, true, true, true, true, 0x04},
        {0x0A, true, true, true, true, 0x02},    {0x08, true, true, true, true, 0x00},
        {0x00, true, true, true, true, 0x01},    {0x0F, false, false, false, true, 0x00},
        {0x0F, false, false, true, true, 0x02},  {0x0F, false, true, true, true, 0x04},
        {0x07, false, false, false, true, 0x01}, {0x0F, false, false, false, false, 0x01},
    };
    for (auto c : cases) {
        pc::TestPc pc;
        Uart8250 &u = pc.uart(1);
        auto reg = [&](int r) { return uint16_t(0x3F8 + r); };
        u.write_port(reg(Uart8250::LCR), 0x80);
        u.write_port(reg(Uart8250::DLL), 1);
        u.write_port(reg(Uart8250::LCR), 0x03);
        if (c.data || c.line_error) {
            pc.line(1).send_character('d' | (c.line_error ? pc::LINE_PARITY_ERROR : 0));
            pc.advance_us(100);
        }
        if (c.modem)
            pc.line(1).set_status(ModemStatus{.cts = true});
        u.write_port(reg(Uart8250::IER), c.ier);
        if (!c.thre)
            u.read_port(reg(Uart8250::IIR)), u.write_port(reg(Uart8250::IER), 0),
                u.write_port(reg(Uart8250::THR), 0), u.write_port(reg(Uart8250::THR), 0),
                u.write_port(reg(Uart8250::IER), c.ier);
        EXPECT_EQ(u.iir(), c.iir) << "ier " << int(c.ier) << " err " << c.line_error << " data "
                                  << c.data << " thre " << c.thre << " modem " << c.modem;
    }
}

// Each condition raised, then the access that clears it.
TEST_F(Uart8250Test, EachIdentificationClearsAsTheChipClearsIt) {
    set_line(1, 0x03);

    out(Uart8250::IER, 0x04);
    peer_.send_character('e' | pc::LINE_FRAMING_ERROR);
    pc_.advance_us(100);
    EXPECT_EQ(in(Uart8250::IIR), 0x06);
    EXPECT_EQ(in(Uart8250::IIR), 0x06) << "reading IIR does not clear a line status";
    in(Uart8250::LSR);
    EXPECT_EQ(in(Uart8250::IIR), 0x01);

    out(Uart8250::IER, 0x01);
    EXPECT_EQ(in(Uart8250::IIR), 0x04) << "the byte is still unread";
    in(Uart8250::RBR);
    EXPECT_EQ(in(Uart8250::IIR), 0x01);

    out(Uart8250::IER, 0x08);
    peer_.set_status(ModemStatus{.dsr = true});
    EXPECT_EQ(in(Uart8250::IIR), 0x00);
    EXPECT_EQ(in(Uart8250::MSR), 0x22);
    EXPECT_EQ(in(Uart8250::MSR), 0x20) << "reading MSR clears the deltas";
    EXPECT_EQ(in(Uart8250::IIR), 0x01);

    out(Uart8250::IER, 0x02);
    EXPECT_EQ(in(Uart8250::IIR), 0x02) << "enabling it with THR empty raises it";
    EXPECT_EQ(in(Uart8250::IIR), 0x01) << "an IIR read that reports it clears it";
    out(Uart8250::IER, 0x02);
    EXPECT_EQ(uart_.iir(), 0x02) << "raised again by an IER write";
    out(Uart8250::THR, 'a'); // straight into the shift register: THR free again
    EXPECT_EQ(uart_.iir(), 0x02);
    out(Uart8250::THR, 'b');
    EXPECT_EQ(uart_.iir(), 0x01) << "a THR write clears it";
    out(Uart8250::IER, 0x02);
    EXPECT_EQ(uart_.iir(), 0x01) << "not while THR holds a byte";
    pc_.advance_us(87);
    EXPECT_EQ(uart_.iir(), 0x02) << "b moved on into the shift register";
}

TEST_F(Uart8250Test, ModemControlOut2AndBreak) {
    out(Uart8250::IER, 0x02);
    EXPECT_FALSE(uart_.irq_level()) << "OUT2 off: the interrupt stays off the IRQ line";
    out(Uart8250::MCR, 0x01);
    EXPECT_TRUE(peer_.dtr());
    EXPECT_FALSE(peer_.rts());
    out(Uart8250::MCR, 0x0B);
    EXPECT_TRUE(peer_.rts());
    EXPECT_TRUE(uart_.irq_level());
    EXPECT_EQ(pc_.pic().requests() & 0x10, 0x10) << "COM1 asks on IRQ 4";
    out(Uart8250::MCR, 0xFF);
    EXPECT_EQ(in(Uart8250::MCR), 0x1F) << "bits 5 to 7 read 0";
    EXPECT_FALSE(peer_.dtr()) << "loopback holds the outputs off";
    out(Uart8250::MCR, 0x00);
    EXPECT_FALSE(uart_.irq_level());
    EXPECT_EQ(peer_.controls().size(), 3u) << "DTR, RTS, loopback; then nothing changes";

    uart_.set_irq(5);
    out(Uart8250::MCR, 0x08);
    EXPECT_EQ(pc_.pic().requests() & 0x20, 0x20) << "rewired to IRQ 5";

    set_line(1, 0x03);
    out(Uart8250::LCR, 0x43);
    EXPECT_TRUE(peer_.break_on());
    out(Uart8250::THR, 'x');
    pc_.advance_us(200);
    EXPECT_TRUE(peer_.received().empty()) << "a break holds the wire: the byte never arrives";
    out(Uart8250::LCR, 0x03);
    EXPECT_FALSE(peer_.break_on());
    ASSERT_EQ(peer_.breaks().size(), 2u);
    EXPECT_EQ(peer_.breaks()[1].us - peer_.breaks()[0].us, 200u);
}

TEST_F(Uart8250Test, ModemStatusDeltas) {
    struct Step {
        ModemStatus status;
        uint8_t msr;
    } steps[] = {
        {{.cts = true}, 0x11},
        {{.cts = true, .dsr = true, .dcd = true}, 0xB2 | 0x08},
        {{.cts = true, .dsr = true, .dcd = true, .ri = true}, 0xF0}, // RI rising: no delta
        {{.cts = true, .dsr = true, .dcd = true}, 0xB4},             // RI falling: TERI
        {{}, 0x0B},
    };
    for (auto s : steps) {
        peer_.set_status(s.status);
        EXPECT_EQ(in(Uart8250::MSR), s.msr);
        EXPECT_EQ(in(Uart8250::MSR), s.msr & 0xF0);
    }
}

TEST_F(Uart8250Test, Loopback) {
    set_line(1, 0x03);
    peer_.set_status(ModemStatus{.dcd = true});
    in(Uart8250::MSR);
    out(Uart8250::IER, 0x01);
    out(Uart8250::MCR, 0x1B); // loop, OUT2, RTS, DTR
    EXPECT_FALSE(peer_.dtr()) << "in loopback the line sees the outputs off";
    EXPECT_EQ(in(Uart8250::MSR)&0xF0, 0xB0) << "DTR to DSR, RTS to CTS, OUT2 to DCD";
    out(Uart8250::MCR, 0x17); // OUT1 to RI
    EXPECT_EQ(in(Uart8250::MSR)&0xF0, 0x70);
    peer_.send("L");
    out(Uart8250::THR, 'Q');
    pc_.advance_us(200);
    EXPECT_EQ(in(Uart8250::LSR), 0x61);
    EXPECT_EQ(in(Uart8250::RBR), 'Q');
    EXPECT_TRUE(peer_.received().empty());
    EXPECT_EQ(peer_.pending(), 1u) << "the line's byte waits for loopback to end";
    out(Uart8250::MCR, 0x0B);
    EXPECT_TRUE(peer_.dtr());
    EXPECT_EQ(in(Uart8250::MSR)&0xF0, 0x80) << "the line's own status is back";
    pc_.advance_us(200);
    EXPECT_EQ(in(Uart8250::RBR), 'L');
}

// A handler that leaves a condition pending gets no second interrupt: the 8259 sees edges.
TEST(Uart8250Interrupts, DeliveredThroughThe8259OnEdges) {
    pc::TestPc pc;
    pc::Machine &m = pc.machine();
    static int entries;
    static bool take_byte;
    entries = 0;
    take_byte = false;
    m.set_vector(0x0C, m.code_address([](Registers &) {
        ++entries;
        if (take_byte)
            inp(0x3F8);
        outp(0x20, 0x20);
    }));
    auto run_for = [&](uint64_t us) {
        for (uint64_t end = m.now_us() + us; m.now_us() < end;)
            peekb(0x40, 0x6C); // the tick count: an entry point, and a wait
    };
    disable_interrupts();
    outp(0x21, inp(0x21) & ~0x10);
    outp(0x3F9, 0x01);
    outp(0x3FC, 0x0B);
    enable_interrupts();
    pc.line(1).send("ab");
    run_for(5000);
    EXPECT_EQ(entries, 1) << "data ready left set: the line stays high, no new edge";
    EXPECT_EQ(pc.uart(1).overruns(), 1u);
    take_byte = true;
    inp(0x3F8);
    pc.line(1).send("cd");
    run_for(5000);
    EXPECT_EQ(entries, 3);
    EXPECT_EQ(pc.uart(1).overruns(), 1u);

    outp(0x3FC, 0x03); // OUT2 off
    pc.line(1).send("e");
    run_for(5000);
    EXPECT_EQ(entries, 3);
}

// A host that stalls the PC (preempted inside the handler, or before the CPU could look at
// the 8259) must not cost a byte the program would have read on a real machine.
TEST(Uart8250Interrupts, AStalledHostOverrunsNothingTheProgramWouldHaveRead) {
    pc::TestPc pc;
    pc::Machine &m = pc.machine();
    static std::string got;
    static pc::TestPc *stalled;
    got.clear();
    stalled = &pc;
    m.set_vector(0x0C, m.code_address([](Registers &) {
        while (!(inp(0x3FA) & 1)) {
            stalled->clock().set(stalled->machine().now_us() + 300); // the host looks away
            got += char(inp(0x3F8));
        }
        outp(0x20, 0x20);
    }));
    disable_interrupts();
    outp(0x21, inp(0x21) & ~0x10);
    outp(0x3FB, 0x80);
    outp(0x3F8, 1);
    outp(0x3FB, 0x03);
    outp(0x3F9, 0x01);
    outp(0x3FC, 0x0B);
    enable_interrupts();
    pc.line(1).send("abc");
    pc.advance_us(87); // 'a' is in, its interrupt not yet seen by the CPU
    pc.clock().set(m.now_us() + 500);
    m.run_due_events(); // late: 'b' is due, but the CPU has not looked yet
    EXPECT_EQ(pc.uart(1).received(), 1u);
    for (uint64_t end = m.now_us() + 3000; m.now_us() < end;)
        peekb(0x40, 0x6C);
    EXPECT_EQ(got, "abc");
    EXPECT_EQ(pc.uart(1).overruns(), 0u);
}

} // namespace

// The host wakes once a batch window (2 ms here) and the characters owed by then come in one
// go, each through RBR and the interrupt, the program's handler run for each before the next:
// what the handler sees is the same as with a wake-up per character.
class Uart8250Batches : public ::testing::Test {
  protected:
    void SetUp() override {
        got.clear();
        handler_reads = true;
        m.set_vector(0x0C, m.code_address([](Registers &) {
            while (handler_reads && !(inp(0x3FA) & 1))
                got += char(inp(0x3F8));
            outp(0x20, 0x20);
        }));
        disable_interrupts();
        outp(0x21, inp(0x21) & ~0x10);
        outp(0x3FB, 0x80);
        outp(0x3F8, 1); // 115200 bit/s: 86.8 us a character
        outp(0x3FB, 0x03);
        outp(0x3F9, 0x01);
        outp(0x3FC, 0x0B);
        enable_interrupts();
        m.before_wait.push_back([this] { ++waits; });
    }
    // The program's busy-wait on the tick count until its handler has count bytes.
    void wait_for(size_t count) {
        for (uint64_t end = m.now_us() + 1000000; got.size() < count && m.now_us() < end;)
            peekb(0x40, 0x6C);
    }
    pc::TestPc pc;
    pc::Machine &m = pc.machine();
    int waits = 0;
    static inline std::string got;
    static inline bool handler_reads = true;
};

TEST_F(Uart8250Batches, SameBytesSamePaceAWakeUpABatch) {
    std::string text;
    for (int i = 0; i < 230; ++i)
        text += char('a' + i % 26);
    for (uint64_t batch : {0, 2000}) {
        SCOPED_TRACE(batch);
        m.set_batch_us(batch);
        got.clear();
        waits = 0;
        uint64_t start = m.now_us();
        pc.line(1).send(text);
        wait_for(text.size());
        EXPECT_EQ(got, text);
        EXPECT_EQ(pc.uart(1).overruns(), 0u);
        uint64_t took = m.now_us() - start;
        EXPECT_GE(took, 230 * 86u) << "never faster than the wire";
        EXPECT_LE(took, 230 * 87u + batch + 100) << "nor slower";
        if (batch)
            EXPECT_LE(waits, 11) << "one wake-up a batch, not one a character";
        else
            EXPECT_GE(waits, 229);
    }
}

// A handler that leaves the byte in RBR loses the next one to an overrun, batch or not; one
// that takes it loses none, however late the host wakes.
TEST_F(Uart8250Batches, OverrunExactlyWhenTheProgramIsTooSlow) {
    for (uint64_t batch : {0, 10000}) {
        SCOPED_TRACE(batch);
        m.set_batch_us(batch);
        uint64_t before = pc.uart(1).overruns();
        handler_reads = false;
        pc.line(1).send("ab");
        for (uint64_t end = m.now_us() + 20000; m.now_us() < end;)
            peekb(0x40, 0x6C);
        EXPECT_EQ(pc.uart(1).overruns() - before, 1u);
        inp(0x3F8);
        inp(0x3FD);
        handler_reads = true;
        got.clear();
        pc.line(1).send("cdef");
        pc.clock().set(m.now_us() + 30000); // a stalled host: all four owed at once
        wait_for(4);
        EXPECT_EQ(got, "cdef");
        EXPECT_EQ(pc.uart(1).overruns() - before, 1u);
    }
}
