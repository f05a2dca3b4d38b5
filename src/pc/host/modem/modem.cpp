// The modem seen from the UART: the Line interface, command mode, dialling, DTR, the results
// and the status wires. The answer side and the call itself have files of their own.
#include "pc/host/modem/modem.h"

namespace pc {

namespace {

// The program's own command buffer holds 128 characters; a longer line answers ERROR.
constexpr size_t kLongestLine = 128;

char upper(uint8_t c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : char(c);
}

std::string default_listen(int com) {
    return "127.0.0.1:" + std::to_string(2322 + com);
}

} // namespace

Modem::Modem(Machine &m, ModemWiring wiring)
    : m_(m), wiring_(std::move(wiring)), dialer_(m),
      listener_(m, wiring_.listen.empty() ? default_listen(wiring_.com) : wiring_.listen,
                [this](int fd) { incoming(fd); }) {
    status_.dsr = true;
    update_status();
}

Modem::~Modem() {
    hang_up();
}

void Modem::attach(LineSide *uart) {
    Line::attach(uart);
    if (uart_ != nullptr) {
        uart_->set_modem_status(status_);
        if (!to_computer_.empty() || (phase_ == Phase::Online && !from_line_.empty()))
            uart_->received_available();
    }
}

void Modem::cancel(EventId &event) {
    if (event != 0)
        m_.cancel(event);
    event = 0;
}

// --- the computer's side -------------------------------------------------------------

void Modem::set_format(uint16_t divisor, uint8_t) {
    divisor_ = divisor;
}

void Modem::set_control(bool dtr, bool rts) {
    bool dtr_was = dtr_, rts_was = rts_;
    dtr_ = dtr;
    rts_ = rts;
    if (dtr && !dtr_was)
        cancel(dtr_event_);
    if (!dtr && dtr_was) {
        // S25 is in hundredths of a second: a shorter dip is no drop.
        dtr_event_ = m_.schedule(m_.now_us() + uint64_t(settings_.s[S_DTR_DELAY]) * 10000, [this] {
            dtr_event_ = 0;
            dtr_dropped();
        });
    }
    if (rts && !rts_was)
        notify();
    update_listener();
}

void Modem::transmit(uint8_t byte) {
    switch (phase_) {
    case Phase::Dialing:
    case Phase::Waiting:
        // Any key gives up the call being made or waited for.
        abort_attempt();
        result(ModemResult::NoCarrier);
        break;
    case Phase::Online:
        online_byte(byte);
        break;
    default:
        command_byte(byte);
        break;
    }
    last_from_computer_us_ = m_.now_us();
}

int Modem::next_received() {
    int byte = to_computer_.pop();
    if (byte >= 0 || phase_ != Phase::Online)
        return byte >= 0 ? byte : LINE_NONE;
    if (settings_.flow == 3 && !rts_)
        return LINE_NONE; // the computer holds RTS down: it has no room
    byte = from_line_.pop();
    if (byte >= 0) {
        if (call_fd_ >= 0 && !(call_events_ & POLLIN) && from_line_.space() >= kReadRoom)
            watch_call();
        return byte;
    }
    if (carrier_lost_) {
        // Everything the far end sent before hanging up has been handed over.
        pulling_ = true;
        finish_no_carrier();
        pulling_ = false;
        byte = to_computer_.pop();
    }
    return byte >= 0 ? byte : LINE_NONE;
}

void Modem::hang_up() {
    dtr_ = rts_ = false;
    dialer_.cancel();
    cancel(timeout_event_);
    cancel(dtr_event_);
    phase_ = Phase::Idle;
    end_call();
    listener_.close();
}

int Modem::live_descriptor() {
    return phase_ == Phase::Online || phase_ == Phase::Escaped ? call_fd_ : -1;
}

// --- command mode --------------------------------------------------------------------

void Modem::command_byte(uint8_t byte) {
    if (settings_.echo)
        to_computer(std::string(1, char(byte)));
    switch (scan_) {
    case Scan::WantA:
        if (upper(byte) == 'A')
            scan_ = Scan::WantT;
        return;
    case Scan::WantT:
        if (upper(byte) == 'T') {
            scan_ = Scan::Line;
            line_.clear();
            line_too_long_ = false;
        } else if (byte == '/') {
            scan_ = Scan::WantA;
            run_line(last_line_);
        } else if (upper(byte) != 'A') {
            scan_ = Scan::WantA;
        }
        return;
    case Scan::Line:
        if (byte == settings_.s[S_CR]) {
            scan_ = Scan::WantA;
            if (line_too_long_) {
                result(ModemResult::Error);
            } else {
                last_line_ = line_;
                run_line(line_);
            }
        } else if (byte == settings_.s[S_BS]) {
            if (!line_.empty())
                line_.pop_back();
        } else if (byte >= 32 && byte < 127) {
            if (line_.size() < kLongestLine)
                line_ += char(byte);
            else
                line_too_long_ = true;
        }
        return; // other control characters (LF among them) are no part of a command
    }
}

void Modem::run_line(const std::string &text) {
    std::vector<AtCommand> commands;
    bool ok = parse_at_line(text, commands);
    std::string info;
    for (const AtCommand &c : commands) {
        int applied = apply_setting(c, settings_, current_register_, info);
        if (applied == 1)
            continue;
        if (applied == 0) {
            ok = false;
            break;
        }
        if (c.amp) { // &W, the only one left
            stored_ = settings_;
            continue;
        }
        bool goes_on = false; // A, D and O end the line and answer later
        switch (c.letter) {
        case 'A':
            if (phase_ != Phase::Idle && phase_ != Phase::Ringing) {
                ok = false;
                break;
            }
            to_computer(info);
            answer_or_wait();
            return;
        case 'D':
            if (phase_ == Phase::Escaped) {
                ok = false;
                break;
            }
            to_computer(info);
            if (!dial(c.dial))
                result(ModemResult::Error);
            return;
        case 'O':
            if (phase_ != Phase::Escaped) {
                ok = false;
                break;
            }
            to_computer(info);
            phase_ = Phase::Online;
            pluses_ = 0;
            result(ModemResult::Connect);
            notify();
            return;
        case 'H':
            if (c.number == 0)
                end_call();
            goes_on = true;
            break;
        case 'Z':
            end_call();
            settings_ = stored_;
            goes_on = true;
            break;
        case 'I':
            if (c.number == 0)
                info += format_info("vtxlink modem", settings_);
            else if (c.number == 1)
                info += format_info(listener_.address(), settings_);
            goes_on = true;
            break;
        }
        if (!goes_on) {
            ok = false;
            break;
        }
    }
    to_computer(info);
    result(ok ? ModemResult::Ok : ModemResult::Error);
}

// --- dialling ------------------------------------------------------------------------

bool Modem::dial(const std::string &number) {
    if (phone_digits(number).empty())
        return false;
    if (phase_ == Phase::Ringing)
        end_call(); // picking up the receiver to dial lets the ringing call go
    phase_ = Phase::Dialing;
    update_listener();
    start_carrier_wait();
    dialer_.start(dial_target(number, wiring_.phone_book),
                  [this](ModemDialer::Outcome outcome, int fd) { dialed(outcome, fd); });
    return true;
}

void Modem::dialed(ModemDialer::Outcome outcome, int fd) {
    cancel(timeout_event_);
    if (outcome == ModemDialer::Connected) {
        start_call(fd);
        result(ModemResult::Connect);
        return;
    }
    phase_ = Phase::Idle;
    update_listener();
    result(outcome == ModemDialer::Busy ? ModemResult::Busy : ModemResult::NoCarrier);
}

// A dial or an ATA wait gives up with NO CARRIER after S7 seconds (0 counts as one).
void Modem::start_carrier_wait() {
    uint64_t wait = settings_.s[S_CARRIER_WAIT] ? settings_.s[S_CARRIER_WAIT] : 1;
    timeout_event_ = m_.schedule(m_.now_us() + wait * kSecondUs, [this] {
        timeout_event_ = 0;
        abort_attempt();
        result(ModemResult::NoCarrier);
    });
}

// Stops a dial or an ATA wait; the caller gives the result.
void Modem::abort_attempt() {
    dialer_.cancel();
    cancel(timeout_event_);
    phase_ = Phase::Idle;
    update_listener();
}

void Modem::dtr_dropped() {
    if (dtr_)
        return;
    if (settings_.dtr_mode == 0)
        return;
    if (settings_.dtr_mode == 1) {
        if (phase_ == Phase::Online)
            escape();
        return;
    }
    bool had_call = phase_ == Phase::Online || phase_ == Phase::Escaped ||
                    phase_ == Phase::Dialing || phase_ == Phase::Waiting;
    abort_attempt();
    end_call();
    if (settings_.dtr_mode == 3)
        settings_ = stored_;
    scan_ = Scan::WantA;
    if (had_call)
        result(ModemResult::NoCarrier);
}

// --- output and status ---------------------------------------------------------------

void Modem::result(ModemResult r) {
    to_computer(format_result(r, r == ModemResult::Connect ? speed() : 0, settings_));
}

void Modem::to_computer(const std::string &text) {
    if (text.empty())
        return;
    // A result that does not fit whole is dropped: the computer is not reading anyway.
    if (to_computer_.push(text.data(), text.size()))
        notify();
}

void Modem::notify() {
    if (uart_ != nullptr && !pulling_)
        uart_->received_available();
}

void Modem::update_status() {
    // CTS tells the computer to hold off while the far end is not taking data (&K3).
    if (to_line_.size() > to_line_.capacity() * 3 / 4)
        cts_held_ = true;
    else if (to_line_.size() < to_line_.capacity() / 4)
        cts_held_ = false;
    ModemStatus s;
    s.dsr = true;
    s.cts = settings_.flow != 3 || !cts_held_;
    s.dcd = settings_.dcd_mode == 0 || phase_ == Phase::Online || phase_ == Phase::Escaped;
    s.ri = ri_;
    if (s == status_)
        return;
    status_ = s;
    if (uart_ != nullptr)
        uart_->set_modem_status(s);
}

void Modem::update_listener() {
    if (dtr_ && (phase_ == Phase::Idle || phase_ == Phase::Waiting))
        listener_.open();
    else
        listener_.close();
}

} // namespace pc
