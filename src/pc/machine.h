// The PC's insides: memory, the port bus, the CPU's interrupt flag and vector table, timed
// events and the idle wait. Devices and the two boots (host, test) build on this; the program
// never includes it.
#pragma once

#include "pc/file_services.h"
#include "pc/pc.h"
#include "pc/standard_output.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <poll.h>
#include <string>
#include <vector>

namespace pc {

// A device on the I/O bus. Ports are passed as the full port number.
class PortDevice {
  public:
    virtual ~PortDevice() = default;
    virtual uint8_t read_port(uint16_t port) = 0;
    virtual void write_port(uint16_t port, uint8_t value) = 0;
};

// The interrupt controller as the CPU sees it: the vector of the request to take now, or -1.
// The CPU looks at every entry point; requesting() lets it skip the look (and the call) while
// no request is latched and unmasked, when the answer could only be -1.
class InterruptController {
  public:
    virtual ~InterruptController() = default;
    virtual int acknowledge() = 0;
    bool requesting() const { return requesting_; }

  protected:
    bool requesting_ = false;
};

// The BIOS keyboard buffer as DOS sees it. Keys are scan code << 8 | ASCII.
class Keyboard {
  public:
    virtual ~Keyboard() = default;
    virtual bool has_key() = 0;
    virtual uint16_t peek_key() = 0;
    virtual uint16_t take_key() = 0;
    virtual bool take_break() { return false; } // Ctrl-Break seen since the last call
};

// Time: host monotonic microseconds, or a virtual clock that jumps when the PC is idle.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual uint64_t now_us() = 0;
    // Block until deadline_us or until a watched descriptor is ready. The virtual clock gives
    // real descriptors a brief chance (longer while one expects an answer), then jumps.
    virtual void wait(class Machine &m, uint64_t deadline_us) = 0;
    // True when wait(UINT64_MAX) sleeps until a descriptor is ready; a clock that cannot keeps
    // waking at the ticks.
    virtual bool waits_for_ever() const { return false; }
};

// Thrown by dos_exit on the test PC so a test can see the status; the host PC exits instead.
struct ProgramExit {
    int status;
};

// Where polls come from, for telling a busy-wait from progress.
enum PollSource { POLL_TICKS, POLL_INPUT_STATUS, POLL_PORT_BASE };

using EventId = uint64_t;

class Machine {
  public:
    explicit Machine(std::unique_ptr<Clock> clock);
    ~Machine();
    Machine(const Machine &) = delete;
    Machine &operator=(const Machine &) = delete;

    // Memory.
    static constexpr uint32_t kMemorySize = 1u << 20;
    static uint32_t linear(uint16_t segment, uint16_t offset) {
        return ((uint32_t(segment) << 4) + offset) & (kMemorySize - 1);
    }
    uint8_t *memory() { return memory_; }
    uint8_t read_byte(uint32_t address) {
        return address == kTickCountAddress ? read_tick_count_low() : memory_[address];
    }
    void write_byte(uint32_t address, uint8_t value);
    // Called with a written address in video memory (A0000h to BFFFFh).
    std::function<void(uint32_t)> on_video_write;

    // The port bus.
    void map_ports(uint16_t first, uint16_t count, PortDevice *device);
    uint8_t in(uint16_t port);
    void out(uint16_t port, uint8_t value);

    // The CPU.
    bool interrupt_flag() const { return interrupt_flag_; }
    void set_interrupt_flag(bool on);
    void set_interrupt_controller(InterruptController *pic) { pic_ = pic; }
    FarPtr vector(int number) const;
    void set_vector(int number, FarPtr pointer);
    FarPtr code_address(InterruptHandler handler);
    // A PC built-in routine (BIOS, DOS) with the address it gets in ROM.
    FarPtr rom_address(InterruptHandler handler);
    InterruptHandler handler_at(FarPtr pointer) const; // nullptr: none of ours
    // INT n: through the vector, IF saved and cleared around the handler.
    void interrupt(int number, Registers &regs);
    // Take every interrupt that is due now. Every entry point of the PC calls it.
    void service_interrupts() {
        if (!servicing_ && interrupt_flag_ && pic_ != nullptr && pic_->requesting())
            take_interrupts();
    }

    // Time and events.
    uint64_t now_us() { return running_events_ ? clock_read_us_ : clock_->now_us(); }
    // A batched event may run up to the batch window late, together with the others then due
    // (a UART's characters): the host wakes once for them all rather than once for each. One
    // that waits for the handlers runs only outside an interrupt handler.
    enum EventFlags : unsigned { EVENT_BATCHED = 1, EVENT_AFTER_HANDLERS = 2 };
    EventId schedule(uint64_t at_us, std::function<void()> action, unsigned flags = 0);
    void cancel(EventId id);
    uint64_t next_event_us() const { return earliest_us_; } // UINT64_MAX when none
    void set_batch_us(uint64_t us) { batch_us_ = us; }
    uint64_t batch_us() const { return batch_us_; }
    // Entry points a busy program passes between two reads of the clock (1: every one).
    void set_clock_stride(unsigned entries) { clock_stride_ = entries < 1 ? 1 : entries; }
    // Run the events that are due, in time order; true when any ran. The PC's entry points
    // take the interrupts each raises before the next runs (a character's handler runs before
    // the next character comes).
    bool run_due_events(bool take_interrupts = false) {
        if (earliest_us_ == UINT64_MAX)
            return false; // no need to ask the clock
        // A clock read costs the host about as much as the rest of an entry point, so a busy
        // program asks it at every clock_stride_-th one: an event is then at most that many
        // entry points late, about a microsecond. A wait and a read of the tick count always ask.
        if (++entries_since_read_ < clock_stride_)
            return false;
        return run_events_now(take_interrupts);
    }

    // The BIOS tick count: ticks since local midnight, 1800B0h a day.
    static constexpr uint32_t kTicksPerDay = 0x1800B0;
    uint32_t tick_count();
    // Where the day starts on the clock: time of day at clock 0, in microseconds.
    void set_time_of_day_at_start(uint64_t us) {
        day_offset_us_ = us;
        count_until_us_ = 0;
    }
    uint64_t next_tick_us();

    // Busy-wait detection. A device reports that something the program can see has changed;
    // a poll of a source that sees no change since its last poll makes the PC wait for the
    // next event (or a ready descriptor) before answering. But each interrupt taken may have
    // left an item in the program's own memory (a byte in its receive ring) that the PC cannot
    // see it take, one a pass of its loop: the program gets a pass per interrupt first. The
    // interrupts since the program last did work of its own (a write, an OUT, a call) are owed
    // again to the loop after that work, since the loop that spent them may not be the one that
    // looks. A pass that does such work spends one of the passes owed: it took its item.
    void changed() { ++generation_; }
    void work(); // the program (not a handler) changed something itself
    void poll(int source);
    // Block until something happens: the next event, a descriptor, a key. The next tick counts
    // only while the program reads the tick count.
    void idle();
    std::vector<std::function<void()>> before_wait; // e.g. the renderer's frame

    // Descriptors the host waits on.
    struct Watch {
        int fd;
        short events;
        std::function<void(short revents)> ready;
        bool expecting; // an answer is due soon (a connect under way): the test clock waits for it
    };
    void watch(int fd, short events, std::function<void(short)> ready, bool expecting = false);
    void set_watch_events(int fd, short events, bool expecting);
    void unwatch(int fd);
    const std::vector<Watch> &watches() const { return watches_; }
    // Poll the watched descriptors once, waiting up to timeout_us (-1: for ever); runs the
    // callbacks of the ready ones and tells whether any was.
    bool poll_descriptors(int64_t timeout_us);

    // DOS's devices and services.
    Keyboard *keyboard = nullptr;
    FileServices *files = nullptr;
    StandardOutput *output = nullptr;
    std::function<int(const char *program, const char *const argv[])> spawner;

    // Output that must not disturb the screen: standard output and host-side problems wait
    // while the terminal is held and go out when it is handed back.
    bool display_held = false;
    void write_stdout(const char *text, size_t length);
    // One line on standard error, no newline needed; control characters in it are escaped.
    void report(const std::string &line);
    void hand_back_output();

    // The program's end. On the host it restores what the PC took and exits; on the test PC
    // it throws ProgramExit.
    std::vector<std::function<void()>> at_exit; // devices hand back the terminal, hang up
    std::function<void(int)> exit_hook;         // set by the boot
    [[noreturn]] void exit(int status);
    void (*terminate_routine)() = nullptr;

  private:
    static constexpr uint32_t kTickCountAddress = 0x46C;
    uint8_t read_tick_count_low();
    void take_interrupts();
    bool run_events_now(bool take_interrupts);
    // Anonymous mappings: pages the program never touches are never made resident.
    uint8_t *memory_;
    PortDevice **ports_;
    bool interrupt_flag_ = true;
    bool servicing_ = false;
    InterruptController *pic_ = nullptr;
    std::vector<InterruptHandler> program_handlers_, rom_handlers_;
    std::unique_ptr<Clock> clock_;
    struct Event {
        uint64_t at;
        EventId id;
        std::function<void()> action;
        unsigned flags;
    };
    std::vector<Event> events_;
    uint64_t earliest_us_ = UINT64_MAX; // of events_, so an entry point need not look at each
    void find_earliest();
    unsigned running_events_ = 0; // run_due_events calls under way
    EventId next_event_id_ = 1;
    uint64_t batch_us_ = 0;
    uint64_t day_offset_us_ = 0;
    uint64_t generation_ = 1;
    // The generation each source was last polled at. A loop polls a few sources over and
    // over: a short list searched in order beats a map on every entry point.
    std::vector<std::pair<int, uint64_t>> polled_at_;
    uint64_t *polled_generation(int source);
    uint64_t passes_owed_ = 0; // loop passes before an unchanged poll may wait
    uint64_t unseen_ = 0;      // interrupts taken since the program's last work of its own
    int pass_source_ = -1;     // the source whose polls count the passes
    bool worked_ = false;      // work of the program's own since its last poll
    uint64_t wake_deadline();
    std::vector<Watch> watches_;
    void refresh_tick_count(uint64_t now_us);
    uint64_t count_from_us_ = 0, count_until_us_ = 0; // when the count in memory holds
    uint64_t clock_read_us_ = 0;                      // the clock's last reading in run_due_events
    uint64_t clock_reads_ = 0;                        // how many it took
    unsigned clock_stride_ = 1;
    unsigned entries_since_read_ = 0;
};

// Boot pieces shared by the host and the test PC: DOS's vectors and default handlers.
void install_dos(Machine &m);

// The machine the program's calls go to. The boot sets it.
Machine &machine();
void set_machine(Machine *m);

} // namespace pc
