// The BIOS keyboard buffer and INT 16h. Keys are scan code << 8 | ASCII, as the BIOS stores them.
#pragma once

#include "pc/machine.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>

namespace pc {

class BiosKeyboard : public Keyboard {
  public:
    // capacity bounds the type-ahead; the host reads its terminal only while there is room.
    BiosKeyboard(Machine &m, size_t capacity);
    ~BiosKeyboard() override;
    BiosKeyboard(const BiosKeyboard &) = delete;
    BiosKeyboard &operator=(const BiosKeyboard &) = delete;

    // A keystroke arrives; false (and dropped) when the buffer is full.
    bool push(uint16_t key);
    // Ctrl-Break: DOS sees it at its next input status check.
    void note_break() { break_seen_ = true; }
    void clear() { keys_.clear(); }
    size_t size() const { return keys_.size(); }
    size_t room() const { return capacity_ - keys_.size(); }

    bool has_key() override { return !keys_.empty(); }
    uint16_t peek_key() override { return keys_.empty() ? 0 : keys_.front(); }
    uint16_t take_key() override;
    bool take_break() override;

    // Run each time INT 16h finds the buffer empty, before it waits (tests stop a wait that
    // nothing would end).
    std::function<void()> on_empty_wait;

    // The keystroke a US keyboard gives for an ASCII character (Ctrl-C is 2E03h).
    static uint16_t key_for_ascii(uint8_t ascii);

    // INT 16h. Public for the ROM routine that the vector points at.
    void keyboard_bios(Registers &r);

  private:
    Machine &m_;
    size_t capacity_;
    std::deque<uint16_t> keys_;
    bool break_seen_ = false;
};

} // namespace pc
