/*
 * Plays the far end of a serial wire under a test's control. Sent characters queue in pending_,
 * and offer() tells the UART, which then pulls them one by one through next_received(). What the
 * UART transmits, and its changes of wires and format, are logged with virtual times. Pausing or
 * XOFF holds the queue without losing bytes.
 */
#include "pc/test/scripted_line.h"

namespace pc {

ScriptedLine::ScriptedLine(Machine &m) : m_(m) {}

ScriptedLine::~ScriptedLine() {
    // Each scheduled send captures this, so none may fire after the line is gone.
    for (EventId id : scheduled_)
        m_.cancel(id);
}

std::string ScriptedLine::received_text() const {
    std::string text;
    text.reserve(received_.size());
    for (auto &b : received_)
        text += char(b.value);
    return text;
}

void ScriptedLine::offer() {
    // LINE_NONE makes the UART stop asking, so whatever makes bytes available again has to call
    // this.
    if (uart_ && offering() && !pending_.empty())
        uart_->received_available();
}

void ScriptedLine::send(std::string_view bytes) {
    for (char c : bytes)
        pending_.push_back(uint8_t(c));
    offer();
}

void ScriptedLine::send(const std::vector<uint8_t> &bytes) {
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    offer();
}

void ScriptedLine::send_at(uint64_t us, std::string_view bytes) {
    // The text is copied because the caller's view may be gone by then.
    scheduled_.push_back(m_.schedule(us, [this, text = std::string(bytes)] { send(text); }));
}

void ScriptedLine::send_character(int character) {
    pending_.push_back(character);
    offer();
}

void ScriptedLine::pause() {
    paused_ = true;
}

void ScriptedLine::resume() {
    paused_ = false;
    offer();
}

void ScriptedLine::set_software_flow(bool on) {
    software_flow_ = on;
    // With flow control off an XON no longer lifts the hold, so it ends here.
    if (!on && xoff_held_) {
        xoff_held_ = false;
        offer();
    }
}

void ScriptedLine::set_status(ModemStatus status) {
    status_ = status;
    if (uart_)
        uart_->set_modem_status(status);
}

void ScriptedLine::attach(LineSide *uart) {
    Line::attach(uart);
    if (uart_) {
        uart_->set_modem_status(status_);
        // Bytes may have been queued before a UART was attached.
        offer();
    }
}

void ScriptedLine::set_control(bool dtr, bool rts) {
    dtr_ = dtr;
    rts_ = rts;
    controls_.push_back(Control{m_.now_us(), dtr, rts});
}

void ScriptedLine::set_break(bool on) {
    break_ = on;
    breaks_.push_back(Break{m_.now_us(), on});
}

void ScriptedLine::set_format(uint16_t divisor, uint8_t lcr) {
    divisor_ = divisor;
    format_ = lcr;
    formats_.push_back(Format{m_.now_us(), divisor, lcr});
}

void ScriptedLine::transmit(uint8_t byte) {
    received_.push_back(Byte{m_.now_us(), byte});
    if (software_flow_ && byte == 0x13)
        xoff_held_ = true;
    else if (software_flow_ && byte == 0x11 && xoff_held_) {
        xoff_held_ = false;
        offer();
    }
    if (on_transmit)
        on_transmit(byte);
}

int ScriptedLine::next_received() {
    if (!offering() || pending_.empty())
        return LINE_NONE;
    int c = pending_.front();
    pending_.pop_front();
    return c;
}

} // namespace pc
