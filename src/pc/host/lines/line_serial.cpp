#include "pc/host/lines/line_serial.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

namespace pc {

namespace {

// The device gives no word when its modem status lines change: they are read this often while
// it is open.
constexpr uint64_t kStatusPollUs = 100000;

// Bytes that follow one written within this time wait to go in one write().
constexpr uint64_t kCoalesceUs = 1000;

} // namespace

SerialLine::SerialLine(Machine &m, std::string port_name, std::string device, TtyControl &tty)
    : m_(m), port_name_(std::move(port_name)), device_(std::move(device)), tty_(tty) {}

SerialLine::~SerialLine() {
    close_device();
}

void SerialLine::report(const std::string &problem) {
    if (problem == last_problem_)
        return; // once, not at every DTR rise
    last_problem_ = problem;
    m_.report("vtxlink: " + port_name_ + ": " + problem);
}

// --- the wires ------------------------------------------------------------------------

void SerialLine::set_control(bool dtr, bool rts) {
    bool rose = dtr && !dtr_;
    dtr_ = dtr;
    rts_ = rts;
    if (!dtr) {
        close_device();
        return;
    }
    if (rose && fd_ < 0)
        open_device();
    else if (fd_ >= 0)
        apply_control();
}

void SerialLine::set_break(bool on) {
    break_ = on;
    if (fd_ >= 0)
        tty_.set_break(fd_, on);
}

void SerialLine::set_format(uint16_t divisor, uint8_t lcr) {
    divisor_ = divisor;
    lcr_ = lcr & 0x3F;
    if (fd_ >= 0) {
        apply_format();
        apply_control(); // a termios change may move DTR and RTS (leaving B0 raises them)
    }
}

void SerialLine::apply_format() {
    unsigned wanted = 115200u / (divisor_ ? divisor_ : 65536u);
    if (wanted == 0)
        wanted = 1;
    unsigned got = tty_.set_format(fd_, wanted, lcr_);
    if (got == 0) {
        report(device_ + ": cannot set " + std::to_string(wanted) +
               " bit/s: " + std::strerror(errno));
        return;
    }
    speed_ = got;
    // A UART copes with about 2% of difference; more means the far end may not understand us.
    unsigned diff = got > wanted ? got - wanted : wanted - got;
    if (diff * 50 > wanted)
        report(device_ + " runs at " + std::to_string(got) + " bit/s, not " +
               std::to_string(wanted));
}

void SerialLine::apply_control() {
    tty_.set_modem_control(fd_, dtr_, rts_);
}

// --- opening and closing ------------------------------------------------------------

void SerialLine::open_device() {
    int fd = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        report("cannot open " + device_ + ": " + std::strerror(errno));
        return;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        ::close(fd);
        report(e == EWOULDBLOCK ? device_ + " is in use by another program"
                                : "cannot lock " + device_ + ": " + std::strerror(e));
        return;
    }
    fd_ = fd;
    last_problem_.clear();
    rx_.clear();
    tx_.clear();
    rx_paused_ = false;
    marking_ = 0;
    apply_format();
    apply_control();
    if (break_)
        tty_.set_break(fd_, true);
    m_.watch(fd_, POLLIN, [this](short revents) { ready(revents); });
    ModemStatus status;
    has_modem_status_ = tty_.get_modem_status(fd_, status);
    if (!has_modem_status_)
        status = ModemStatus{.cts = true, .dsr = true, .dcd = true}; // no lines: always ready
    set_status(status);
    if (has_modem_status_)
        status_event_ = m_.schedule(m_.now_us() + kStatusPollUs, [this] { poll_status(); });
}

void SerialLine::close_device() {
    if (status_event_) {
        m_.cancel(status_event_);
        status_event_ = 0;
    }
    if (flush_event_) {
        m_.cancel(flush_event_);
        flush_event_ = 0;
    }
    if (fd_ < 0)
        return;
    m_.unwatch(fd_);
    tty_.set_modem_control(fd_, false, false);
    tty_.discard_output(fd_); // a close must not wait for a stalled device
    ::close(fd_);             // and lets go of the lock
    fd_ = -1;
    rx_.clear();
    tx_.clear();
    set_status(ModemStatus{});
}

void SerialLine::lost(const char *why) {
    report(device_ + " " + why);
    close_device();
}

void SerialLine::hang_up() {
    dtr_ = rts_ = false;
    close_device();
}

// A child had the descriptor and may have left it blocking, with its own termios.
void SerialLine::reapply_settings() {
    if (fd_ < 0)
        return;
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    apply_format();
    apply_control();
    tty_.set_break(fd_, break_);
}

// --- modem status ---------------------------------------------------------------------

void SerialLine::set_status(ModemStatus status) {
    if (uart_)
        uart_->set_modem_status(status);
}

void SerialLine::poll_status() {
    status_event_ = 0;
    ModemStatus status;
    if (fd_ < 0)
        return;
    if (tty_.get_modem_status(fd_, status))
        set_status(status);
    status_event_ = m_.schedule(m_.now_us() + kStatusPollUs, [this] { poll_status(); });
}

// --- bytes ----------------------------------------------------------------------------

void SerialLine::ready(short revents) {
    if (revents & POLLNVAL) {
        lost("went away");
        return;
    }
    if (revents & POLLIN)
        read_device();
    else if (revents & (POLLHUP | POLLERR))
        lost("went away"); // nothing left to read: the far side is gone
    if (fd_ >= 0 && (revents & POLLOUT))
        flush();
}

void SerialLine::read_device() {
    // The ring has room for at least this much whenever the device is read, and a PARMRK
    // sequence never makes more characters than bytes.
    uint8_t buffer[kRingSize / 2];
    size_t room = rx_.space();
    if (room == 0)
        return;
    ssize_t n = ::read(fd_, buffer, std::min(room, sizeof buffer));
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0) {
        lost(n == 0 ? "was hung up" : "went away");
        return;
    }
    bool was_empty = rx_.empty();
    // PARMRK: \377 \377 is a real FFh, \377 \0 \0 a break, \377 \0 X a parity or framing error
    // on X (the kernel does not say which: the line's parity setting decides).
    for (ssize_t i = 0; i < n; ++i) {
        uint8_t c = buffer[i];
        switch (marking_) {
        case 0:
            if (c == 0xFF)
                marking_ = 1;
            else
                push_received(c);
            break;
        case 1:
            marking_ = c == 0 ? 2 : 0;
            if (c != 0)
                push_received(c); // \377 \377, or a lone \377 the kernel would not send
            break;
        default:
            marking_ = 0;
            if (c == 0)
                push_received(LINE_BREAK);
            else
                push_received(c | ((lcr_ & 0x08) ? LINE_PARITY_ERROR : LINE_FRAMING_ERROR));
            break;
        }
    }
    if (rx_.full())
        rx_paused_ = true;
    update_watch();
    if (was_empty && !rx_.empty() && uart_)
        uart_->received_available();
}

void SerialLine::push_received(int character) {
    rx_.push(uint16_t(character));
}

int SerialLine::next_received() {
    int c = rx_.pop();
    if (c < 0)
        return LINE_NONE;
    if (rx_paused_ && rx_.size() <= kRingSize / 2) {
        rx_paused_ = false;
        update_watch(); // room for a large read again
    }
    return c;
}

// Bytes for a device that is not open go nowhere, as on an unplugged cable. A device slower
// than the UART loses what does not fit in the ring. The first byte of a run is written at
// once, the rest together with what the UART hands over in the same batch.
void SerialLine::transmit(uint8_t byte) {
    if (fd_ < 0 || !tx_.push(byte) || flush_event_)
        return;
    uint64_t now = m_.now_us();
    if (now >= last_write_us_ + kCoalesceUs) {
        flush();
        return;
    }
    flush_event_ = m_.schedule(
        last_write_us_ + kCoalesceUs,
        [this] {
            flush_event_ = 0;
            flush();
        },
        Machine::EVENT_BATCHED);
}

void SerialLine::flush() {
    if (fd_ < 0)
        return;
    size_t before = tx_.size();
    bool written = write_out(
        tx_, [this](const uint8_t *bytes, size_t length) { return ::write(fd_, bytes, length); });
    if (tx_.size() != before)
        last_write_us_ = m_.now_us();
    if (!written) {
        lost("went away");
        return;
    }
    update_watch();
}

void SerialLine::update_watch() {
    if (fd_ < 0)
        return;
    short events = short((rx_paused_ ? 0 : POLLIN) | (tx_.empty() ? 0 : POLLOUT));
    m_.set_watch_events(fd_, events, false);
}

} // namespace pc
