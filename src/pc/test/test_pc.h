// The PC for tests: a virtual clock that jumps to the next event when the program waits, file
// faults on demand, standard output captured, and the program's end caught as a status.
#pragma once

#include "pc/machine.h"

#include <functional>
#include <map>
#include <string>
#include <utility>

namespace pc {

class VirtualClock : public Clock {
  public:
    uint64_t now_us() override { return now_; }
    void wait(Machine &m, uint64_t deadline_us) override;
    void set(uint64_t us) { now_ = us; }

  private:
    uint64_t now_ = 0;
};

class TestPc {
  public:
    TestPc();
    ~TestPc();
    TestPc(const TestPc &) = delete;
    TestPc &operator=(const TestPc &) = delete;

    Machine &machine() { return *machine_; }
    VirtualClock &clock() { return *clock_; }

    // Start the BIOS count this many ticks before midnight.
    void start_ticks_before_midnight(uint32_t ticks);
    // Let virtual time pass, running every event on the way.
    void advance_us(uint64_t us);

    // Make the nth call (from 1) of an operation fail as given. Faults stay until cleared.
    void fault(FileOp op, unsigned nth, FileFault fault) { faults_[{op, nth}] = fault; }
    void fail(FileOp op, unsigned nth) { fault(op, nth, FileFault{FileFault::Fail}); }
    void clear_faults() { faults_.clear(); }

    const std::string &stdout_text() { return machine_->captured_stdout; }
    const std::string &stderr_text() { return machine_->captured_stderr; }

    // Runs body; the status it ended with through dos_exit, or -1 when it returned.
    static int run_to_exit(const std::function<void()> &body);

    // Spawns are recorded, each answered with spawn_result.
    struct Spawn {
        std::string program;
        std::vector<std::string> argv;
    };
    std::vector<Spawn> spawns;
    int spawn_result = 0;

  private:
    VirtualClock *clock_;
    std::unique_ptr<Machine> machine_;
    std::map<std::pair<FileOp, unsigned>, FileFault> faults_;
};

} // namespace pc
