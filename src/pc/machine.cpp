#include "pc/machine.h"

#include <algorithm>
#include <cstdlib>
#include <poll.h>
#include <sys/mman.h>
#include <time.h>

namespace pc {

namespace {

Machine *current = nullptr;

// Handlers of the program live in a code segment of their own, the PC's routines in ROM.
constexpr uint16_t kProgramCodeSegment = 0x0800;
constexpr uint16_t kRomSegment = 0xF000;

constexpr uint64_t kTickNumerator = 1193182;       // PIT input clock, Hz
constexpr uint64_t kTickDenominator = 65536000000; // 65536 PIT counts, in microseconds

constexpr size_t kPortCount = 0x10000;
constexpr uint64_t kMaxPassesOwed = 1u << 16; // bounds a count no loop ever spends

uint64_t ticks_at(uint64_t us) {
    return us * kTickNumerator / kTickDenominator;
}

// Zero pages on demand; the PC cannot run without its memory.
void *map_zeroed(size_t bytes) {
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        std::abort();
    return p;
}

} // namespace

Machine &machine() {
    if (current == nullptr)
        std::abort(); // a PC call before any boot
    return *current;
}

void set_machine(Machine *m) {
    current = m;
}

Machine::Machine(std::unique_ptr<Clock> clock)
    : memory_(static_cast<uint8_t *>(map_zeroed(kMemorySize))),
      ports_(static_cast<PortDevice **>(map_zeroed(kPortCount * sizeof(PortDevice *)))),
      clock_(std::move(clock)) {}

Machine::~Machine() {
    if (current == this)
        current = nullptr;
    munmap(memory_, kMemorySize);
    munmap(ports_, kPortCount * sizeof(PortDevice *));
}

// --- memory -----------------------------------------------------------------

// A read of the tick count's low byte is the entry point that brings all four bytes up to
// date; the upper three keep what that read left, and a reader that checks them around the
// low byte sees one count. So a read of the count asks the host clock once, not four times.
uint8_t Machine::read_tick_count_low() {
    poll(POLL_TICKS);
    entries_since_read_ = clock_stride_;
    uint64_t reads = clock_reads_;
    bool ran = run_due_events(true);
    service_interrupts();
    // The reading the events were looked at with serves, unless what ran took time.
    refresh_tick_count(clock_reads_ != reads && !ran ? clock_read_us_ : clock_->now_us());
    return memory_[kTickCountAddress];
}

void Machine::write_byte(uint32_t address, uint8_t value) {
    work(); // a program that writes is at work, not waiting
    memory_[address] = value;
    if (address - kTickCountAddress < 4)
        count_until_us_ = 0; // the program set the count: the next read writes it again
    if (address >= 0xA0000 && address < 0xC0000 && on_video_write)
        on_video_write(address);
}

// New upper bytes are a change the program sees only on its next read of them: the read of
// the low byte after that must not count as a busy-wait's.
void Machine::refresh_tick_count(uint64_t now_us) {
    if (now_us >= count_from_us_ && now_us < count_until_us_)
        return; // the count written last still holds
    uint64_t ticks = ticks_at(day_offset_us_ + now_us);
    count_from_us_ = now_us;
    count_until_us_ =
        ((ticks + 1) * kTickDenominator + kTickNumerator - 1) / kTickNumerator - day_offset_us_;
    uint32_t count = uint32_t(ticks % kTicksPerDay);
    for (int i = 0; i < 4; ++i) {
        uint8_t byte = uint8_t(count >> (8 * i));
        if (i > 0 && memory_[kTickCountAddress + i] != byte)
            changed();
        memory_[kTickCountAddress + i] = byte;
    }
}

// --- ports --------------------------------------------------------------------

void Machine::map_ports(uint16_t first, uint16_t count, PortDevice *device) {
    for (uint32_t p = first; p < uint32_t(first) + count && p < kPortCount; ++p)
        ports_[p] = device;
}

uint8_t Machine::in(uint16_t port) {
    poll(POLL_PORT_BASE + port);
    run_due_events(true);
    service_interrupts();
    PortDevice *d = ports_[port];
    uint8_t value = d ? d->read_port(port) : 0xFF;
    service_interrupts();
    return value;
}

void Machine::out(uint16_t port, uint8_t value) {
    work();
    run_due_events(true);
    service_interrupts();
    if (PortDevice *d = ports_[port])
        d->write_port(port, value);
    service_interrupts();
}

// --- CPU ------------------------------------------------------------------------

void Machine::set_interrupt_flag(bool on) {
    // A critical section that ends is the program at work on shared state, not a busy-wait.
    if (on && !interrupt_flag_)
        work();
    interrupt_flag_ = on;
    if (on) {
        run_due_events(true);
        service_interrupts();
    }
}

FarPtr Machine::vector(int number) const {
    uint32_t a = uint32_t(number & 0xFF) * 4;
    return FarPtr{uint16_t(memory_[a + 2] | memory_[a + 3] << 8),
                  uint16_t(memory_[a] | memory_[a + 1] << 8)};
}

void Machine::set_vector(int number, FarPtr p) {
    uint32_t a = uint32_t(number & 0xFF) * 4;
    memory_[a] = uint8_t(p.offset);
    memory_[a + 1] = uint8_t(p.offset >> 8);
    memory_[a + 2] = uint8_t(p.segment);
    memory_[a + 3] = uint8_t(p.segment >> 8);
}

// Handler n of the program sits at 0800:(n * 16), ROM routine n at F000:(n * 16).
static FarPtr address_in(std::vector<InterruptHandler> &table, uint16_t segment,
                         InterruptHandler handler) {
    auto it = std::find(table.begin(), table.end(), handler);
    if (it == table.end())
        it = table.insert(table.end(), handler);
    return FarPtr{segment, uint16_t((it - table.begin()) * 16)};
}

FarPtr Machine::code_address(InterruptHandler handler) {
    return address_in(program_handlers_, kProgramCodeSegment, handler);
}

FarPtr Machine::rom_address(InterruptHandler handler) {
    return address_in(rom_handlers_, kRomSegment, handler);
}

InterruptHandler Machine::handler_at(FarPtr p) const {
    const std::vector<InterruptHandler> *table = p.segment == kProgramCodeSegment
                                                     ? &program_handlers_
                                                 : p.segment == kRomSegment ? &rom_handlers_
                                                                            : nullptr;
    size_t slot = p.offset / 16;
    if (table == nullptr || p.offset % 16 || slot >= table->size())
        return nullptr;
    return (*table)[slot];
}

void Machine::interrupt(int number, Registers &regs) {
    InterruptHandler handler = handler_at(vector(number));
    if (handler == nullptr)
        return; // nothing of ours there: the PC treats it as a bare IRET
    bool saved = interrupt_flag_;
    interrupt_flag_ = false;
    handler(regs);
    interrupt_flag_ = saved;
}

void Machine::take_interrupts() {
    servicing_ = true;
    for (int vector;
         interrupt_flag_ && pic_->requesting() && (vector = pic_->acknowledge()) >= 0;) {
        Registers regs{};
        changed();
        passes_owed_ = std::min(passes_owed_ + 1, kMaxPassesOwed);
        unseen_ = std::min(unseen_ + 1, kMaxPassesOwed);
        interrupt(vector, regs);
    }
    servicing_ = false;
}

void Machine::work() {
    changed();
    if (servicing_)
        return; // a handler's own accesses are part of the interrupt
    passes_owed_ = std::max(passes_owed_, unseen_);
    pass_source_ = -1; // a new loop may follow
    unseen_ = 0;
    worked_ = true;
}

// --- time ---------------------------------------------------------------------

EventId Machine::schedule(uint64_t at_us, std::function<void()> action, unsigned flags) {
    EventId id = next_event_id_++;
    events_.push_back(Event{at_us, id, std::move(action), flags});
    earliest_us_ = std::min(earliest_us_, at_us);
    return id;
}

void Machine::cancel(EventId id) {
    std::erase_if(events_, [id](const Event &e) { return e.id == id; });
    find_earliest();
}

void Machine::find_earliest() {
    earliest_us_ = UINT64_MAX;
    for (auto &e : events_)
        earliest_us_ = std::min(earliest_us_, e.at);
}

// Events scheduled meanwhile run too when already due: every character the host owes comes in
// this one call, each after the handler of the one before.
bool Machine::run_events_now(bool take_interrupts) {
    entries_since_read_ = 0;
    uint64_t now = clock_read_us_ = clock_->now_us();
    ++clock_reads_;
    // What the events ask of the time is this reading: they run at the moment it was taken.
    // (Counted by a guard: the test PC's exit is an exception that may pass through here.)
    struct Running {
        unsigned &depth;
        explicit Running(unsigned &d) : depth(d) { ++depth; }
        ~Running() { --depth; }
    } running(running_events_);
    bool ran = false;
    for (;;) {
        if (earliest_us_ > now)
            return ran;
        auto due = events_.end();
        for (auto e = events_.begin(); e != events_.end(); ++e)
            if (e->at <= now && !(servicing_ && (e->flags & EVENT_AFTER_HANDLERS)) &&
                (due == events_.end() || e->at < due->at || (e->at == due->at && e->id < due->id)))
                due = e;
        if (due == events_.end())
            return ran;
        auto action = std::move(due->action);
        events_.erase(due);
        find_earliest();
        changed();
        action();
        if (take_interrupts)
            service_interrupts();
        ran = true;
    }
}

// The earliest time something must run: an event, or one the batch window lets wait, or
// the next tick while the program is reading the count.
uint64_t Machine::wake_deadline() {
    uint64_t deadline = UINT64_MAX;
    for (auto &e : events_)
        deadline = std::min(deadline, (e.flags & EVENT_BATCHED) ? e.at + batch_us_ : e.at);
    uint64_t *ticks = polled_generation(POLL_TICKS);
    bool reading_ticks = ticks != nullptr && *ticks == generation_;
    if (reading_ticks || !clock_->waits_for_ever())
        deadline = std::min(deadline, next_tick_us());
    return deadline;
}

uint32_t Machine::tick_count() {
    return uint32_t(ticks_at(day_offset_us_ + now_us()) % kTicksPerDay);
}

uint64_t Machine::next_tick_us() {
    uint64_t next = ticks_at(day_offset_us_ + now_us()) + 1;
    uint64_t at = (next * kTickDenominator + kTickNumerator - 1) / kTickNumerator;
    return at - day_offset_us_;
}

// --- idling ---------------------------------------------------------------------

uint64_t *Machine::polled_generation(int source) {
    for (auto &[polled, generation] : polled_at_)
        if (polled == source)
            return &generation;
    return nullptr;
}

void Machine::poll(int source) {
    if (servicing_)
        return; // a handler's register reads are part of the interrupt, never a busy-wait
    uint64_t *polled = polled_generation(source);
    bool fresh = polled == nullptr;
    if (fresh) {
        polled_at_.emplace_back(source, 0);
        polled = &polled_at_.back().second;
    }
    // With interrupts off (a handler, a critical section) nothing may wait: the reads there are
    // register accesses, not a busy-wait.
    bool unchanged = !fresh && *polled == generation_ && interrupt_flag_;
    if (worked_ && interrupt_flag_) {
        // A pass that did work of its own took its item (a driver's take is itself work): the
        // first poll after that work counts the pass, so the loop sleeps once the items are
        // gone rather than after as many passes again.
        worked_ = false;
        unchanged = false;
        if (passes_owed_ > 0)
            --passes_owed_;
    } else if (unchanged && passes_owed_ > 0) {
        // Passes are counted on the first source seen unchanged: one the loop polls each time.
        if (pass_source_ < 0)
            pass_source_ = source;
        if (source == pass_source_)
            --passes_owed_;
        unchanged = false;
    }
    if (unchanged) {
        idle();
        polled = polled_generation(source); // a handler run meanwhile may have added sources
    }
    *polled = generation_;
}

void Machine::idle() {
    for (auto &frame : before_wait)
        frame();
    uint64_t deadline = wake_deadline();
    uint32_t ticks_before = tick_count();
    if (deadline > now_us())
        clock_->wait(*this, deadline);
    entries_since_read_ = clock_stride_;
    run_due_events(true);
    if (tick_count() != ticks_before)
        changed();
}

void Machine::watch(int fd, short events, std::function<void(short)> ready, bool expecting) {
    unwatch(fd);
    watches_.push_back(Watch{fd, events, std::move(ready), expecting});
}

void Machine::set_watch_events(int fd, short events, bool expecting) {
    for (auto &w : watches_)
        if (w.fd == fd) {
            w.events = events;
            w.expecting = expecting;
        }
}

void Machine::unwatch(int fd) {
    std::erase_if(watches_, [fd](const Watch &w) { return w.fd == fd; });
}

bool Machine::poll_descriptors(int64_t timeout_us) {
    std::vector<pollfd> fds;
    for (auto &w : watches_)
        fds.push_back(pollfd{w.fd, w.events, 0});
    timespec ts{}, *tsp = nullptr;
    if (timeout_us >= 0) {
        ts.tv_sec = time_t(timeout_us / 1000000);
        ts.tv_nsec = long(timeout_us % 1000000) * 1000;
        tsp = &ts;
    }
    int n = ppoll(fds.data(), fds.size(), tsp, nullptr);
    if (n <= 0)
        return false;
    for (auto &p : fds) {
        if (p.revents == 0)
            continue;
        // A callback may have removed or replaced this watch: look it up again.
        for (auto &w : watches_)
            if (w.fd == p.fd) {
                auto ready = w.ready;
                ready(p.revents);
                break;
            }
    }
    changed();
    return true;
}

// --- the end --------------------------------------------------------------------

void Machine::exit(int status) {
    auto hooks = std::move(at_exit);
    at_exit.clear();
    for (auto it = hooks.rbegin(); it != hooks.rend(); ++it)
        (*it)();
    if (exit_hook)
        exit_hook(status);
    std::exit(status);
}

} // namespace pc

// --- the program's view -----------------------------------------------------------

using pc::machine;

uint8_t inp(uint16_t port) {
    return machine().in(port);
}
void outp(uint16_t port, uint8_t value) {
    machine().out(port, value);
}

void disable_interrupts() {
    machine().set_interrupt_flag(false);
}
void enable_interrupts() {
    machine().set_interrupt_flag(true);
}

void int86(int number, Registers &regs) {
    pc::Machine &m = machine();
    m.work();
    m.run_due_events(true);
    m.service_interrupts();
    m.interrupt(number, regs);
    m.service_interrupts();
}

FarPtr code_address(InterruptHandler handler) {
    return machine().code_address(handler);
}

uint8_t peekb(uint16_t segment, uint16_t offset) {
    return machine().read_byte(pc::Machine::linear(segment, offset));
}

uint16_t peekw(uint16_t segment, uint16_t offset) {
    uint8_t low = peekb(segment, offset);
    return uint16_t(low | peekb(segment, uint16_t(offset + 1)) << 8);
}

void pokeb(uint16_t segment, uint16_t offset, uint8_t value) {
    machine().write_byte(pc::Machine::linear(segment, offset), value);
}

void pokew(uint16_t segment, uint16_t offset, uint16_t value) {
    pokeb(segment, offset, uint8_t(value));
    pokeb(segment, uint16_t(offset + 1), uint8_t(value >> 8));
}
