// The tick clock: reads that hold together, delays and elapsed limits in ticks, and every wait
// ending across midnight.
#include "console/ticks.h"
#include "pc/test/test_pc.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr uint32_t kTicksPerDay = 0x1800B0;
constexpr uint64_t kGiveUpUs = 600000000; // ten minutes of virtual time

struct WaitDidNotEnd {};

// Ticks since the test began, across midnight.
uint32_t ticks_after(uint32_t start, uint32_t now) {
    return now >= start ? now - start : now + kTicksPerDay - start;
}

TEST(Ticks, NowIsTheBiosCount) {
    pc::TestPc pc;
    pc.start_ticks_before_midnight(kTicksPerDay - 0x12345);
    EXPECT_EQ(ticks_now(), 0x12345u);
    pc.advance_us(1000000);
    EXPECT_EQ(ticks_now(), pc.machine().tick_count());
}

TEST(Ticks, DelaysCountNineteenTicksASecond) {
    struct Case {
        int16_t seconds;
        uint32_t ticks;
    };
    const Case cases[] = {{0, 0}, {1, 19}, {2, 38}, {-3, 0}};
    for (const Case &c : cases) {
        pc::TestPc pc;
        pc.start_ticks_before_midnight(100000);
        uint32_t start = pc.machine().tick_count();
        delay_seconds(c.seconds);
        EXPECT_EQ(pc.machine().tick_count() - start, c.ticks) << c.seconds << " s";
    }
}

TEST(Ticks, ALimitOfThreeEndsAtTheFourthTick) {
    pc::TestPc pc;
    pc.start_ticks_before_midnight(100000);
    TickCount start = ticks_now();
    uint32_t passes = 0;
    while (!ticks_elapsed_over(start, 3))
        ++passes;
    EXPECT_EQ(pc.machine().tick_count() - start, 4u);
    EXPECT_EQ(passes, 3u); // one pass at each of the three ticks within the limit
}

// Started a few ticks before midnight, every wait ends after its own length, not at the day's
// end and not never.
TEST(Ticks, EveryWaitEndsAcrossMidnight) {
    struct Wait {
        const char *name;
        void (*run)();
        uint32_t ticks;
    };
    const Wait waits[] = {
        {"delay of 2 s", [] { delay_seconds(2); }, 38},
        {"delay of 1 s", [] { delay_seconds(1); }, 19},
        {"limit of 3",
         [] {
             TickCount start = ticks_now();
             while (!ticks_elapsed_over(start, 3)) {
             }
         },
         4},
        {"limit of 190",
         [] {
             TickCount start = ticks_now();
             while (!ticks_elapsed_over(start, 190)) {
             }
         },
         191},
    };
    for (const Wait &w : waits)
        for (uint32_t before : {1u, 2u, 3u, 18u, 37u, 190u}) {
            pc::TestPc pc;
            pc.start_ticks_before_midnight(before);
            // A wait that missed its end would run for the rest of the day: stop it sooner.
            pc.machine().schedule(kGiveUpUs, [] { throw WaitDidNotEnd(); });
            uint32_t start = pc.machine().tick_count();
            ASSERT_NO_THROW(w.run()) << w.name << ", " << before << " ticks before midnight";
            EXPECT_EQ(ticks_after(start, pc.machine().tick_count()), w.ticks)
                << w.name << ", " << before << " ticks before midnight";
        }
}

// A clock that runs while the program reads: time moves on at every look, so the count can
// carry between the reads of its bytes, as the timer interrupt can strike between two reads.
class RunningClock : public pc::Clock {
  public:
    explicit RunningClock(uint64_t step_us) : step_(step_us) {}
    uint64_t now_us() override { return now_ += step_; }
    void wait(pc::Machine &, uint64_t deadline_us) override {
        if (deadline_us > now_)
            now_ = deadline_us;
    }

  private:
    uint64_t now_ = 0;
    uint64_t step_;
};

TEST(Ticks, ReadsHoldTogetherWhileTheCountCarries) {
    // Starts just before a carry into the second byte, then into the high word.
    for (uint32_t start : {0xF0u, 0xFFF0u, 0x1FFF0u}) {
        for (uint64_t step : {997u, 3001u, 7919u}) {
            pc::Machine m(std::make_unique<RunningClock>(step));
            pc::set_machine(&m);
            // The day starts so that the count reads start at clock 0.
            m.set_time_of_day_at_start((uint64_t(start) * 65536000000 + 1193181) / 1193182);
            for (int i = 0; i < 3000; ++i) {
                uint32_t before = m.tick_count();
                uint32_t read = ticks_now();
                uint32_t after = m.tick_count();
                ASSERT_GE(read, before) << "start " << start << ", step " << step << ", read " << i;
                ASSERT_LE(read, after) << "start " << start << ", step " << step << ", read " << i;
            }
            pc::set_machine(nullptr);
        }
    }
}

} // namespace
