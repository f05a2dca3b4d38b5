// Bytes from a terminal's keyboard into BIOS keystrokes (scan code << 8 | ASCII): the escape
// sequences of xterm, VTE, tmux/screen, rxvt and the Linux console, in CSI and SS3 forms with
// any modifiers ignored; Esc and a printable character as Alt and that key; UTF-8 text for the
// PC character set; and a bracketed paste as typed text alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace pc {

class KeyDecoder {
  public:
    // How long an Esc waits for the rest of a sequence before it counts as the Esc key.
    static constexpr uint64_t kEscapeWaitUs = 30000;

    explicit KeyDecoder(std::function<void(uint16_t key)> emit) : emit_(std::move(emit)) {}

    void feed(const uint8_t *bytes, size_t count);
    // An Esc or an unfinished sequence waits: call timeout() once kEscapeWaitUs pass without
    // more bytes.
    bool waiting() const { return state_ != Ground; }
    void timeout();
    void reset();

  private:
    enum State { Ground, Escape, Csi, Ss3, LinuxFunction, Utf8 };
    void byte(uint8_t b);
    void ground(uint8_t b);
    void finish_csi(uint8_t final_byte);
    void finish_ss3(uint8_t final_byte);
    void key(uint16_t k) { emit_(k); } // text
    // A key of a sequence (or Esc, or Alt and a key): none inside a paste.
    void function_key(uint16_t k) {
        if (k != 0 && !pasting_)
            emit_(k);
    }

    std::function<void(uint16_t)> emit_;
    State state_ = Ground;
    // The parameters of a sequence: the first number is all that matters here.
    int first_number_ = -1;
    bool past_first_ = false;
    bool private_ = false; // a parameter leader such as '?': a report, never a key
    size_t length_ = 0;    // bytes after the introducer
    uint32_t code_point_ = 0;
    int continuation_ = 0; // UTF-8 bytes still to come
    bool pasting_ = false; // inside a bracketed paste: text only
};

} // namespace pc
