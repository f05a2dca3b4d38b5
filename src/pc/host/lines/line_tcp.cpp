#include "pc/host/lines/line_tcp.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pc {

namespace {

// A run of characters goes out in segments of at least this much of its time (about 11 at
// 115200 bit/s; on the host, what the UART hands over in a batch), not a segment each; the
// first of a run goes at once.
constexpr uint64_t kCoalesceUs = 1000;

} // namespace

TcpLine::TcpLine(Machine &m, std::string port_name, std::string target)
    : m_(m), port_name_(std::move(port_name)), target_text_(std::move(target)),
      target_(parse_host_port(target_text_, 0)), dialer_(m) {}

TcpLine::~TcpLine() {
    dialer_.cancel();
    close_socket();
}

void TcpLine::report(const std::string &problem) {
    if (problem == last_problem_)
        return; // once, not at every DTR rise
    last_problem_ = problem;
    m_.report("vtxlink: " + port_name_ + ": tcp " + target_text_ + ": " + problem);
}

void TcpLine::set_status(bool on) {
    if (uart_)
        uart_->set_modem_status(ModemStatus{.cts = on, .dsr = on, .dcd = on});
}

void TcpLine::set_control(bool dtr, bool rts) {
    bool rts_rose = rts && !rts_;
    rts_ = rts;
    if (dtr && !dtr_) {
        dtr_ = true;
        if (!target_.valid) {
            report("not a HOST:PORT");
            return;
        }
        dialer_.start(target_, [this](ModemDialer::Outcome o, int fd) { dialed(o, fd); });
        return;
    }
    if (!dtr && dtr_) {
        hang_up();
        return;
    }
    update_watch();
    if (rts_rose && !rx_.empty() && uart_)
        uart_->received_available();
}

void TcpLine::hang_up() {
    dtr_ = false;
    dialer_.cancel();
    close_socket();
    rx_.clear(); // the program hung up: what the far end sent last is gone with the call
}

void TcpLine::dialed(ModemDialer::Outcome outcome, int fd) {
    if (outcome != ModemDialer::Connected) {
        report(outcome == ModemDialer::Busy ? "connection refused"
                                            : "no answer (unreachable or unknown host)");
        return;
    }
    if (!dtr_) {
        ::close(fd);
        return;
    }
    last_problem_.clear();
    set_call_timeouts(fd);
    fd_ = fd;
    rx_.clear();
    tx_.clear();
    rx_paused_ = false;
    m_.watch(fd_, 0, [this](short revents) { ready(revents); });
    update_watch();
    set_status(true);
}

// Bytes already received stay deliverable after the far end has gone.
void TcpLine::close_socket() {
    if (flush_event_) {
        m_.cancel(flush_event_);
        flush_event_ = 0;
    }
    if (fd_ < 0)
        return;
    m_.unwatch(fd_);
    ::close(fd_);
    fd_ = -1;
    tx_.clear();
    set_status(false);
}

void TcpLine::reapply_settings() {
    if (fd_ >= 0)
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

void TcpLine::ready(short revents) {
    if (revents & POLLIN)
        read_socket();
    else if (revents & (POLLHUP | POLLERR))
        close_socket();
    if (fd_ >= 0 && (revents & POLLOUT))
        flush();
}

void TcpLine::read_socket() {
    size_t run;
    uint8_t *room = rx_.back(run);
    if (run == 0)
        return;
    ssize_t n = ::recv(fd_, room, run, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0) {
        close_socket(); // the far end hung up, or the connection broke
        return;
    }
    bool was_empty = rx_.empty();
    rx_.commit(size_t(n));
    if (rx_.full())
        rx_paused_ = true;
    update_watch();
    if (was_empty && rts_ && uart_)
        uart_->received_available();
}

int TcpLine::next_received() {
    if (!rts_ || rx_.empty())
        return LINE_NONE;
    int c = rx_.pop();
    if (rx_paused_ && rx_.size() <= kRingSize / 2) {
        rx_paused_ = false;
        update_watch();
    }
    return c;
}

// Bytes while not connected go nowhere; a far end that does not read loses what does not fit.
void TcpLine::transmit(uint8_t byte) {
    if (fd_ < 0 || !tx_.push(byte))
        return;
    uint64_t now = m_.now_us();
    if (now >= last_send_us_ + kCoalesceUs)
        flush();
    else if (!flush_event_)
        flush_event_ = m_.schedule(
            last_send_us_ + kCoalesceUs,
            [this] {
                flush_event_ = 0;
                flush();
            },
            Machine::EVENT_BATCHED); // with the UART's next batch
}

void TcpLine::flush() {
    if (fd_ < 0)
        return;
    size_t before = tx_.size();
    bool sent = write_out(tx_, [this](const uint8_t *bytes, size_t length) {
        return ::send(fd_, bytes, length, MSG_NOSIGNAL);
    });
    if (tx_.size() != before)
        last_send_us_ = m_.now_us();
    if (!sent) {
        close_socket();
        return;
    }
    update_watch();
}

// Not reading while RTS is down or the buffer is full lets TCP hold the far end back.
void TcpLine::update_watch() {
    if (fd_ < 0)
        return;
    short events = short((rts_ && !rx_paused_ ? POLLIN : 0) | (tx_.empty() ? 0 : POLLOUT));
    m_.set_watch_events(fd_, events, false);
}

} // namespace pc
