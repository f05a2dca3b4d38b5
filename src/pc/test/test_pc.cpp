/*
 * Wires a board to fakes: a clock that jumps ahead when the program waits, faultable files,
 * captured output and a scripted peer on each UART. A test queues or schedules keys, runs the
 * program, then reads back the screen, cursor and spawns. A program exit travels as an exception,
 * which run_to_exit() turns into a status.
 */
#include "pc/test/test_pc.h"

#include <algorithm>

namespace pc {

namespace {

constexpr int64_t kAnswerWaitUs = 50000; // real time a connect under way gets to complete
constexpr size_t kTestTypeAhead = 4096;  // more than any test types ahead

// Codes from 256 up carry a scan code for the high byte: 256 + 48h gives 4800h.
uint16_t bios_key(int key_code) {
    return key_code < 256 ? BiosKeyboard::key_for_ascii(uint8_t(key_code))
                          : uint16_t((key_code - 256) << 8);
}

} // namespace

void VirtualClock::wait(Machine &m, uint64_t deadline_us) {
    if (m.poll_descriptors(0))
        return;
    // An expected answer gets one real wait, shared by all watches, before virtual time jumps past
    // it.
    for (auto &w : m.watches())
        if (w.expecting) {
            if (m.poll_descriptors(kAnswerWaitUs))
                return;
            break;
        }
    if (deadline_us > now_)
        now_ = deadline_us;
}

TestPc::TestPc() : TestPc(new VirtualClock) {}

TestPc::TestPc(VirtualClock *clock)
    : Board(std::unique_ptr<Clock>(clock), kTestTypeAhead), clock_(clock) {
    files_ = std::make_unique<FakeFiles>(*machine_);
    machine_->files = files_.get();
    machine_->output = &output_;
    machine_->exit_hook = [](int status) { throw ProgramExit{status}; };
    machine_->spawner = [this](const char *program, const char *const argv[]) {
        Spawn s{program, {}};
        for (int i = 0; argv[i] != nullptr; ++i)
            s.argv.push_back(argv[i]);
        spawns.push_back(s);
        return spawn_result;
    };
    keyboard_->on_empty_wait = [this] {
        if (scheduled_keys_ == 0)
            throw OutOfKeys();
    };
    for (size_t i = 0; i < 4; ++i) {
        scripted_[i] = std::make_unique<ScriptedLine>(*machine_);
        uarts_[i]->attach(scripted_[i].get());
    }
}

void TestPc::attach_line(int n, std::unique_ptr<Line> line) {
    size_t i = size_t(n - 1);
    // Attach first, replace after: the UART still calls hang_up() on the old line, which attached_
    // keeps alive until then.
    uarts_.at(i)->attach(line ? line.get() : scripted_[i].get());
    attached_[i] = std::move(line);
}

TestPc::~TestPc() {
    unplug_lines();
    attached_ = {};
    scripted_ = {};
    // files_ and output_ are destroyed before the Board base, so the machine must not keep
    // pointers to them.
    machine_->files = nullptr;
    machine_->output = nullptr;
}

void TestPc::start_ticks_before_midnight(uint32_t ticks) {
    // The first microsecond of tick (day - ticks), so the count reads exactly that.
    uint64_t tick = Machine::kTicksPerDay - ticks;
    // Adding the divisor less one rounds up: tick 1 begins at about 54925.4 us, so it yields
    // 54926.
    machine_->set_time_of_day_at_start((tick * 65536000000 + 1193181) / 1193182);
    clock_->set(0);
}

void TestPc::advance_us(uint64_t us) {
    uint64_t end = clock_->now_us() + us;
    while (clock_->now_us() < end) {
        // Stopping at each tick and event lets it run at its own time, not at the end.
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

void TestPc::set_display(int columns, int rows, bool colour) {
    video_->boot(columns, rows, colour);
}

void TestPc::press(int key_code) {
    if (!keyboard_->push(bios_key(key_code)))
        throw std::length_error("the test typed more keys ahead than the keyboard buffer holds");
}

void TestPc::press_keys(std::initializer_list<int> key_codes) {
    for (int k : key_codes)
        press(k);
}

void TestPc::type_text(const char *text) {
    for (; *text != '\0'; ++text)
        press(uint8_t(*text));
}

void TestPc::press_at(uint64_t at_us, int key_code) {
    // Counted until delivery, so an empty buffer does not raise OutOfKeys while this key is due.
    ++scheduled_keys_;
    machine_->schedule(at_us, [this, key_code] {
        --scheduled_keys_;
        press(key_code);
    });
}

size_t TestPc::keys_left() {
    return keyboard_->size() + scheduled_keys_;
}

TestPc::Cell TestPc::cell(int x, int y) {
    VideoAdapter::Cell c = video_->cell(x, y);
    return Cell{c.ch, c.attr};
}

std::string TestPc::row_text(int y, int x, int count) {
    // A negative count reads to the right edge; otherwise the end is clipped: x 70 and count 20 on
    // 80 columns stop at 80.
    int end = count < 0 ? video_->columns() : std::min(video_->columns(), x + count);
    std::string text;
    for (int i = x; i < end; ++i)
        text += char(video_->cell(i, y).ch);
    return text;
}

TestPc::CursorPos TestPc::cursor() {
    const uint8_t *bda_cursor = machine_->memory() + 0x450;
    return CursorPos{bda_cursor[0], bda_cursor[1]};
}

int TestPc::beeps() {
    return video_->bells();
}

int TestPc::video_mode() {
    return machine_->memory()[0x449];
}

} // namespace pc
