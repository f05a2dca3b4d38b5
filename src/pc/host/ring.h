// A fixed-size ring of N elements, the one buffer of every line (serial device, tcp stream, the
// modem's streams): none can grow, and reads and writes go in whole runs.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace pc {

template <typename T, size_t N> class Ring {
  public:
    size_t size() const { return count_; }
    size_t space() const { return N - count_; }
    bool empty() const { return count_ == 0; }
    bool full() const { return count_ == N; }
    static constexpr size_t capacity() { return N; }

    // False when full: the element is dropped.
    bool push(T value) {
        if (count_ == N)
            return false;
        items_[(head_ + count_) % N] = value;
        ++count_;
        return true;
    }
    // Pushes all of text or, when it does not fit, none of it.
    bool push(const char *text, size_t length) {
        if (length > space())
            return false;
        for (size_t i = 0; i < length; ++i)
            push(T(uint8_t(text[i])));
        return true;
    }
    // The oldest element, or -1 when empty.
    int pop() {
        if (count_ == 0)
            return -1;
        T value = items_[head_];
        head_ = (head_ + 1) % N;
        --count_;
        return int(value);
    }
    // The longest run at the front that lies in one piece, for write().
    const T *front(size_t &length) const {
        length = count_ < N - head_ ? count_ : N - head_;
        return items_ + head_;
    }
    void drop(size_t length) {
        if (length > count_)
            length = count_;
        head_ = (head_ + length) % N;
        count_ -= length;
    }
    // The longest free run after the back, for read(); commit what was put there.
    T *back(size_t &length) {
        size_t at = (head_ + count_) % N;
        length = count_ == N ? 0 : at >= head_ ? N - at : head_ - at;
        return items_ + at;
    }
    void commit(size_t length) { count_ += length < space() ? length : space(); }
    void clear() { head_ = count_ = 0; }

  private:
    T items_[N];
    size_t head_ = 0, count_ = 0;
};

// Hands a ring's bytes to write(bytes, length) (a write() or a send() on a non-blocking
// descriptor) until the ring is empty or the descriptor takes no more for now; false when the
// descriptor failed.
template <typename T, size_t N, typename Write> bool write_out(Ring<T, N> &ring, Write write) {
    while (!ring.empty()) {
        size_t run;
        const T *bytes = ring.front(run);
        ssize_t n = write(bytes, run);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return true;
        if (n <= 0)
            return false;
        ring.drop(size_t(n));
    }
    return true;
}

} // namespace pc
