#include "pc/machine.h"

#include <algorithm>
#include <cstdlib>
#include <poll.h>
#include <time.h>

namespace pc {

namespace {

Machine *current = nullptr;

// Handlers of the program live in a code segment of their own, the PC's routines in ROM.
constexpr uint16_t kProgramCodeSegment = 0x0800;
constexpr uint16_t kRomSegment = 0xF000;

constexpr uint32_t kTickCountAddress = 0x46C;
constexpr uint64_t kTickNumerator = 1193182;       // PIT input clock, Hz
constexpr uint64_t kTickDenominator = 65536000000; // 65536 PIT counts, in microseconds

uint64_t ticks_at(uint64_t us) {
    return us * kTickNumerator / kTickDenominator;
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

Machine::Machine(std::unique_ptr<Clock> clock) : clock_(std::move(clock)) {}

Machine::~Machine() {
    if (current == this)
        current = nullptr;
}

// --- memory -----------------------------------------------------------------

uint8_t Machine::read_byte(uint32_t address) {
    if (address >= kTickCountAddress && address < kTickCountAddress + 4) {
        if (address == kTickCountAddress)
            poll(POLL_TICKS);
        run_due_events();
        service_interrupts();
        refresh_tick_count();
    }
    return memory_[address];
}

void Machine::write_byte(uint32_t address, uint8_t value) {
    changed(); // a program that writes is at work, not waiting
    memory_[address] = value;
    if (address >= 0xA0000 && address < 0xC0000 && on_video_write)
        on_video_write(address);
}

void Machine::refresh_tick_count() {
    uint32_t count = tick_count();
    for (int i = 0; i < 4; ++i)
        memory_[kTickCountAddress + i] = uint8_t(count >> (8 * i));
}

// --- ports --------------------------------------------------------------------

void Machine::map_ports(uint16_t first, uint16_t count, PortDevice *device) {
    for (uint32_t p = first; p < uint32_t(first) + count && p < ports_.size(); ++p)
        ports_[p] = device;
}

uint8_t Machine::in(uint16_t port) {
    poll(POLL_PORT_BASE + port);
    run_due_events();
    service_interrupts();
    PortDevice *d = ports_[port];
    uint8_t value = d ? d->read_port(port) : 0xFF;
    service_interrupts();
    return value;
}

void Machine::out(uint16_t port, uint8_t value) {
    changed();
    run_due_events();
    service_interrupts();
    if (PortDevice *d = ports_[port])
        d->write_port(port, value);
    service_interrupts();
}

// --- CPU ------------------------------------------------------------------------

void Machine::set_interrupt_flag(bool on) {
    // A critical section that ends is the program at work on shared state, not a busy-wait.
    if (on && !interrupt_flag_)
        changed();
    interrupt_flag_ = on;
    if (on) {
        run_due_events();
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

void Machine::service_interrupts() {
    if (servicing_ || !interrupt_flag_ || pic_ == nullptr)
        return;
    servicing_ = true;
    for (int vector; interrupt_flag_ && (vector = pic_->acknowledge()) >= 0;) {
        Registers regs{};
        changed();
        interrupt(vector, regs);
    }
    servicing_ = false;
}

// --- time ---------------------------------------------------------------------

EventId Machine::schedule(uint64_t at_us, std::function<void()> action) {
    EventId id = next_event_id_++;
    events_.push_back(Event{at_us, id, std::move(action)});
    return id;
}

void Machine::cancel(EventId id) {
    std::erase_if(events_, [id](const Event &e) { return e.id == id; });
}

uint64_t Machine::next_event_us() const {
    uint64_t next = UINT64_MAX;
    for (auto &e : events_)
        next = std::min(next, e.at);
    return next;
}

bool Machine::run_due_events() {
    bool ran = false;
    for (;;) {
        uint64_t now = now_us();
        auto due = std::min_element(events_.begin(), events_.end(), [](auto &a, auto &b) {
            return a.at < b.at || (a.at == b.at && a.id < b.id);
        });
        if (due == events_.end() || due->at > now)
            return ran;
        auto action = std::move(due->action);
        events_.erase(due);
        changed();
        action();
        ran = true;
    }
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

void Machine::poll(int source) {
    auto [it, fresh] = polled_at_.try_emplace(source, 0);
    // With interrupts off (a handler, a critical section) nothing may wait: the reads there are
    // register accesses, not a busy-wait.
    if (!fresh && it->second == generation_ && interrupt_flag_)
        idle();
    it->second = generation_;
}

void Machine::idle() {
    for (auto &frame : before_wait)
        frame();
    uint64_t deadline = std::min(next_tick_us(), next_event_us());
    uint32_t ticks_before = tick_count();
    if (deadline > now_us())
        clock_->wait(*this, deadline);
    run_due_events();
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
    m.changed();
    m.run_due_events();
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
