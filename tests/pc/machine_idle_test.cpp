// The busy-wait detector and the idle wait, on a clock of the test's own that records every
// wait: when the PC sleeps, for how long, and never ahead of work the program has not seen.
#include "pc/bios_keyboard.h"
#include "pc/machine.h"
#include "pc/pic8259.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Virtual time that jumps to each deadline; a wait with none (the host's wait on the terminal
// alone) is answered by the test's wake() instead.
class RecordingClock : public pc::Clock {
  public:
    uint64_t now_us() override { return now; }
    void wait(pc::Machine &, uint64_t deadline_us) override {
        deadlines.push_back(deadline_us);
        if (deadline_us == UINT64_MAX) {
            if (wake)
                wake();
            return;
        }
        now = std::max(now, deadline_us);
    }
    bool waits_for_ever() const override { return true; }

    uint64_t now = 0;
    std::vector<uint64_t> deadlines;
    std::function<void()> wake;
};

class MachineIdle : public ::testing::Test {
  protected:
    MachineIdle() {
        auto owned = std::make_unique<RecordingClock>();
        clock = owned.get();
        m = std::make_unique<pc::Machine>(std::move(owned));
        pc::set_machine(m.get());
        pc::install_dos(*m);
        pic = std::make_unique<pc::Pic8259>(*m);
        m->set_interrupt_controller(pic.get());
        m->map_ports(pc::Pic8259::kBase, 2, pic.get());
        keyboard = std::make_unique<pc::BiosKeyboard>(*m, 16);
        ring.clear();
        device = pic.get();
        m->set_vector(0x0C, m->code_address([](Registers &) {
            ring.push_back(next_item++);
            device->set_irq(4, false); // the device's request is served
            outp(0x20, 0x20);
        }));
        outp(0x21, uint8_t(inp(0x21) & ~0x10));
    }
    ~MachineIdle() override {
        m->set_interrupt_controller(nullptr);
        keyboard.reset();
        pic.reset();
        pc::set_machine(nullptr);
    }
    // The device side: a request on IRQ 4 at virtual time us, whose handler stores one item.
    void item_at(uint64_t us, unsigned flags = 0) {
        m->schedule(
            us, [this] { pic->set_irq(4, true); }, flags);
    }
    // One pass of a poll loop: read the tick count, take an item if there is one.
    bool pass_takes_an_item() {
        peekb(0x40, 0x6C);
        if (ring.empty())
            return false;
        ring.erase(ring.begin());
        return true;
    }

    RecordingClock *clock;
    std::unique_ptr<pc::Machine> m;
    std::unique_ptr<pc::Pic8259> pic;
    std::unique_ptr<pc::BiosKeyboard> keyboard;
    static inline std::vector<int> ring;
    static inline pc::Pic8259 *device = nullptr;
    static inline int next_item = 0;
};

// Items stored by the handler while the program sat in another loop (a pause that only reads
// the tick count), then a status line written, then the loop that takes them: every one is
// taken before the PC sleeps, and only then does it sleep.
TEST_F(MachineIdle, NoSleepAheadOfItemsTheHandlerStored) {
    for (uint64_t us = 1000; us < 1010; ++us)
        item_at(us);
    while (m->tick_count() < 2) // the pause
        peekb(0x40, 0x6C);
    ASSERT_EQ(ring.size(), 10u);
    pokeb(0xB800, 0, 'W'); // the program's own work between the two loops
    size_t waits = clock->deadlines.size();
    int taken = 0;
    while (waits == clock->deadlines.size())
        taken += pass_takes_an_item() ? 1 : 0;
    EXPECT_EQ(taken, 10) << "the first sleep comes after the last item";
}

// Items that come in one wake-up (a batch, each after the handler of the one before, as a
// UART's characters) are all taken before the next sleep.
TEST_F(MachineIdle, ABatchOfInterruptsGetsAPassEach) {
    m->set_batch_us(100);
    for (uint64_t us = 500; us < 520; ++us)
        item_at(us, pc::Machine::EVENT_BATCHED | pc::Machine::EVENT_AFTER_HANDLERS);
    peekb(0x40, 0x6C);
    peekb(0x40, 0x6C); // the loop sleeps; the host wakes once with all twenty due
    ASSERT_EQ(clock->deadlines.size(), 1u);
    EXPECT_EQ(clock->deadlines[0], 600u);
    ASSERT_EQ(ring.size(), 20u);
    int taken = 0;
    while (clock->deadlines.size() == 1)
        taken += pass_takes_an_item() ? 1 : 0;
    EXPECT_EQ(taken, 20);
}

// A loop whose every take is work of the program's own (a driver's ring, its count changed
// with interrupts off) sleeps right after its last item, not after as many empty passes again.
TEST_F(MachineIdle, PassesThatTakeAsWorkSpendWhatIsOwed) {
    m->set_batch_us(100);
    for (uint64_t us = 500; us < 520; ++us)
        item_at(us, pc::Machine::EVENT_BATCHED | pc::Machine::EVENT_AFTER_HANDLERS);
    peekb(0x40, 0x6C);
    peekb(0x40, 0x6C); // the host wakes once with all twenty due
    ASSERT_EQ(ring.size(), 20u);
    int taken = 0, empty_passes = 0;
    while (clock->deadlines.size() == 1) {
        peekb(0x40, 0x6C);
        if (ring.empty()) {
            ++empty_passes;
            continue;
        }
        disable_interrupts();
        ring.erase(ring.begin());
        enable_interrupts();
        ++taken;
    }
    EXPECT_EQ(taken, 20);
    EXPECT_LE(empty_passes, 2) << "the second empty pass sleeps";
}

// A loop with nothing to take sleeps on its second unchanged read, until the next tick.
TEST_F(MachineIdle, AnIdleLoopSleepsToTheNextTick) {
    peekb(0x40, 0x6C);
    peekb(0x40, 0x6C);
    ASSERT_EQ(clock->deadlines.size(), 1u);
    EXPECT_EQ(clock->deadlines[0], m->next_tick_us() - 54925 /* the tick just reached */);
}

// A program blocked in INT 16h with nothing else due sleeps with no deadline at all: the
// tick count is worked out when it is next read, so ticks need no wake-up.
TEST_F(MachineIdle, ABlockedKeyboardReadWakesForNoTick) {
    clock->wake = [this] {
        clock->now += 5000000; // five seconds later a key comes
        keyboard->push(0x1C0D);
    };
    uint32_t before = m->tick_count();
    Registers r{};
    r.ah = 0x00;
    int86(0x16, r);
    EXPECT_EQ(r.al, 0x0D);
    ASSERT_FALSE(clock->deadlines.empty());
    EXPECT_EQ(clock->deadlines.back(), UINT64_MAX);
    EXPECT_LE(clock->deadlines.size(), 2u) << "at most the tick the program was reading";
    EXPECT_EQ(uint32_t(peekb(0x40, 0x6C)), uint8_t(before + 91)) << "the count is right after";
}

} // namespace
