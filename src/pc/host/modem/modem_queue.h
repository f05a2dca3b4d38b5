// A fixed-size byte ring for the modem's three streams (to the computer, from the line, to
// the line): every buffer of the modem is one of these, so none can grow.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

template <size_t N> class ModemQueue {
  public:
    size_t size() const { return count_; }
    size_t space() const { return N - count_; }
    bool empty() const { return count_ == 0; }
    bool full() const { return count_ == N; }
    static constexpr size_t capacity() { return N; }

    // False when full: the byte is dropped.
    bool push(uint8_t byte) {
        if (count_ == N)
            return false;
        bytes_[(head_ + count_) % N] = byte;
        ++count_;
        return true;
    }
    // Pushes all of text or, when it does not fit, none of it.
    bool push(const char *text, size_t length) {
        if (length > space())
            return false;
        for (size_t i = 0; i < length; ++i)
            push(uint8_t(text[i]));
        return true;
    }
    int pop() {
        if (count_ == 0)
            return -1;
        uint8_t byte = bytes_[head_];
        head_ = (head_ + 1) % N;
        --count_;
        return byte;
    }
    // The longest run of bytes that lies in one piece at the front, for write().
    const uint8_t *front(size_t &length) const {
        length = count_ < N - head_ ? count_ : N - head_;
        return bytes_ + head_;
    }
    void drop(size_t length) {
        if (length > count_)
            length = count_;
        head_ = (head_ + length) % N;
        count_ -= length;
    }
    void clear() { head_ = count_ = 0; }

  private:
    uint8_t bytes_[N];
    size_t head_ = 0, count_ = 0;
};

// What a call holds in each direction: a few tenths of a second at 115200 bit/s, and what the
// kernel's socket buffers hold beyond it keeps TCP's own flow control in charge.
using LineQueue = ModemQueue<4096>;

} // namespace pc
