// The PC for tests: a virtual clock that jumps to the next event when the program waits, file
// faults on demand, standard output captured, and the program's end caught as a status.
#pragma once

#include "pc/board.h"
#include "pc/test/captured_output.h"
#include "pc/test/fake_files.h"
#include "pc/test/scripted_line.h"

#include <array>
#include <functional>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

namespace pc {

// Thrown when the program blocks for a key that no test will ever type.
struct OutOfKeys : std::runtime_error {
    OutOfKeys()
        : std::runtime_error("the program waits for a key, and the test has typed all it had") {}
};

class VirtualClock : public Clock {
  public:
    uint64_t now_us() override { return now_; }
    void wait(Machine &m, uint64_t deadline_us) override;
    void set(uint64_t us) { now_ = us; }

  private:
    uint64_t now_ = 0;
};

class TestPc : public Board {
  public:
    TestPc();
    ~TestPc();
    TestPc(const TestPc &) = delete;
    TestPc &operator=(const TestPc &) = delete;

    VirtualClock &clock() { return *clock_; }

    // Start the BIOS count this many ticks before midnight.
    void start_ticks_before_midnight(uint32_t ticks);
    // Let virtual time pass, running every event on the way.
    void advance_us(uint64_t us);

    // The file services, counted and faulted as a test asks; standard output and error kept.
    FakeFiles &files() { return *files_; }
    void fault(FileOp op, unsigned nth, FileFault fault) { files_->fault(op, nth, fault); }
    void fail(FileOp op, unsigned nth) { files_->fail(op, nth); }
    void clear_faults() { files_->clear_faults(); }
    const std::string &stdout_text() { return output_.stdout_text; }
    const std::string &stderr_text() { return output_.stderr_text; }

    // Runs body; the status it ended with through dos_exit, or -1 when it returned.
    static int run_to_exit(const std::function<void()> &body);

    // Spawns are recorded, each answered with spawn_result.
    struct Spawn {
        std::string program;
        std::vector<std::string> argv;
    };
    std::vector<Spawn> spawns;
    int spawn_result = 0;

    // The display, as a terminal of that size shows it (boots the adapter again: 80 x 25 colour
    // until a test says otherwise).
    void set_display(int columns, int rows, bool colour = true);
    // Keys: < 256 an ASCII key, >= 256 the scan code key_code - 256 with ASCII 0.
    void press(int key_code);
    void press_keys(std::initializer_list<int> key_codes);
    void type_text(const char *text);
    void press_at(uint64_t at_us, int key_code); // arrives at that virtual time
    size_t keys_left();                          // typed or scheduled, not yet read
    struct Cell {
        uint8_t ch, attr;
    };
    Cell cell(int x, int y);                                // visible page of the current mode
    std::string row_text(int y, int x = 0, int count = -1); // characters only
    struct CursorPos {
        int x, y;
    };
    CursorPos cursor(); // BIOS cursor of page 0
    int beeps();
    int video_mode();

    // The UARTs of COM1 to COM4 (n = 1 to 4; 3F8h, 2F8h, 3E8h, 2E8h on IRQ 4, 3, 4, 3), each
    // wired to a scripted peer until a test attaches another line to its port.
    ScriptedLine &line(int n) { return *scripted_.at(size_t(n - 1)); }
    void attach_line(int n, std::unique_ptr<Line> line);

  private:
    explicit TestPc(VirtualClock *clock);
    VirtualClock *clock_;
    std::unique_ptr<FakeFiles> files_;
    CapturedOutput output_;
    size_t scheduled_keys_ = 0;
    std::array<std::unique_ptr<ScriptedLine>, 4> scripted_;
    std::array<std::unique_ptr<Line>, 4> attached_;
};

} // namespace pc
