#include "pc/test/test_pc.h"

#include <algorithm>

namespace pc {

namespace {

constexpr int64_t kAnswerWaitUs = 50000; // real time a connect under way gets to complete

} // namespace

void VirtualClock::wait(Machine &m, uint64_t deadline_us) {
    if (m.poll_descriptors(0))
        return;
    for (auto &w : m.watches())
        if (w.expecting) {
            if (m.poll_descriptors(kAnswerWaitUs))
                return;
            break;
        }
    if (deadline_us > now_)
        now_ = deadline_us;
}

TestPc::TestPc() {
    auto clock = std::make_unique<VirtualClock>();
    clock_ = clock.get();
    machine_ = std::make_unique<Machine>(std::move(clock));
    set_machine(machine_.get());
    machine_->capture_output = true;
    machine_->exit_hook = [](int status) { throw ProgramExit{status}; };
    machine_->file_fault = [this](FileOp op, unsigned nth) {
        auto it = faults_.find({op, nth});
        return it == faults_.end() ? FileFault{} : it->second;
    };
    machine_->spawner = [this](const char *program, const char *const argv[]) {
        Spawn s{program, {}};
        for (int i = 0; argv[i] != nullptr; ++i)
            s.argv.push_back(argv[i]);
        spawns.push_back(s);
        return spawn_result;
    };
    install_dos(*machine_);
}

TestPc::~TestPc() { set_machine(nullptr); }

void TestPc::start_ticks_before_midnight(uint32_t ticks) {
    // The first microsecond of tick (day - ticks), so the count reads exactly that.
    uint64_t tick = Machine::kTicksPerDay - ticks;
    machine_->set_time_of_day_at_start((tick * 65536000000 + 1193181) / 1193182);
    clock_->set(0);
}

void TestPc::advance_us(uint64_t us) {
    uint64_t end = clock_->now_us() + us;
    while (clock_->now_us() < end) {
        uint64_t step = std::min({end, machine_->next_tick_us(), machine_->next_event_us()});
        clock_->set(step);
        machine_->run_due_events();
        machine_->changed();
    }
}

int TestPc::run_to_exit(const std::function<void()> &body) {
    try {
        body();
    } catch (const ProgramExit &e) {
        return e.status;
    }
    return -1;
}

} // namespace pc
