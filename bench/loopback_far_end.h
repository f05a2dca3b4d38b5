// A far end on loopback for the serial benchmarks, and the byte patterns both ends send so that
// every byte can be checked.
#pragma once

#include "loopback_listener.h"

#include <atomic>
#include <cstdint>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// The two ends' patterns, and how many bytes of a pattern are missing before byte c when the
// next one due is number i (a gap of under 256 is told exactly).
inline uint8_t far_byte(uint64_t i) {
    return uint8_t(i * 31 + 7);
}
inline uint8_t program_byte(uint64_t i) {
    return uint8_t(i * 13 + 101);
}
inline uint64_t far_gap(uint64_t i, uint8_t c) {
    return uint8_t(uint8_t(c - 7) * 223 - i);
}
inline uint64_t program_gap(uint64_t i, uint8_t c) {
    return uint8_t(uint8_t(c - 101) * 197 - i);
}

// Listens on a loopback port and, in a thread of its own, takes one connection: sends its
// pattern as fast as TCP lets it (or nothing) and counts the bytes of the program's pattern
// missing from what it gets.
class LoopbackFarEnd {
  public:
    explicit LoopbackFarEnd(bool sends = true) : sends_(sends) {
        uint16_t port;
        listener_ = listen_on_loopback(port);
        if (listener_ < 0)
            return;
        port_ = port;
        thread_ = std::thread([this] { run(); });
    }
    ~LoopbackFarEnd() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        close(listener_);
    }
    LoopbackFarEnd(const LoopbackFarEnd &) = delete;
    LoopbackFarEnd &operator=(const LoopbackFarEnd &) = delete;

    int port() const { return port_; }
    uint64_t received() const { return received_; }
    uint64_t lost() const { return lost_; }

  private:
    bool sends_;
    int listener_ = -1, port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> received_{0}, lost_{0};

    void run() {
        pollfd l{listener_, POLLIN, 0};
        while (!stop_ && poll(&l, 1, 50) <= 0) {
        }
        if (stop_)
            return;
        int fd = accept(listener_, nullptr, nullptr);
        uint64_t sent = 0;
        uint8_t out[1024], in[4096];
        while (!stop_) {
            pollfd p{fd, short(POLLIN | (sends_ ? POLLOUT : 0)), 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            if (p.revents & POLLIN) {
                ssize_t n = recv(fd, in, sizeof in, 0);
                if (n <= 0)
                    break;
                for (ssize_t i = 0; i < n; ++i, ++received_)
                    lost_ += program_gap(received_ + lost_, in[i]);
            }
            if (p.revents & POLLOUT) {
                for (size_t i = 0; i < sizeof out; ++i)
                    out[i] = far_byte(sent + i);
                ssize_t n = send(fd, out, sizeof out, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0)
                    sent += uint64_t(n);
            }
        }
        close(fd);
    }
};
