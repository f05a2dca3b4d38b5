// The driver on the test PC's UARTs, with a scripted peer on each port.
#pragma once

#include "console/ticks.h"
#include "serial/serial.h"
#include "serial_test_support.h"

#include "pc/test/test_pc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace serial_test {

class SerialLink : public ::testing::Test {
  protected:
    void SetUp() override { serial_reset(); }
    void TearDown() override {
        // Leave nothing of ours on a vector for the next test in this process.
        if (open_)
            serial_close();
    }

    pc::Machine &m() { return pc_.machine(); }
    pc::ScriptedLine &peer(int n = 1) { return pc_.line(n); }

    void open(int16_t channel = 1, int32_t speed = 115200) {
        ASSERT_EQ(serial_open(channel), 1);
        open_ = true;
        ASSERT_EQ(serial_set_line(speed, 8, 1, PARITY_NONE), 1);
    }
    void close() {
        serial_close();
        open_ = false;
    }

    // The foreground waiting as the program does, on the tick count, until done() or until
    // limit_us of virtual time have passed. False on the limit.
    bool wait_until(const std::function<bool()> &done, uint64_t limit_us = 60000000) {
        uint64_t end = m().now_us() + limit_us;
        while (!done()) {
            if (m().now_us() > end)
                return false;
            ticks_now();
        }
        return true;
    }
    // Let every byte on the wire arrive and every queued one leave.
    void settle() {
        ASSERT_TRUE(wait_until([&] {
            for (int n = 1; n <= 4; ++n)
                if (peer(n).pending() != 0)
                    return false;
            return tx_count == 0 && tx_idle == 1;
        }));
        pc_.advance_us(2000); // the last characters on their way
        m().changed();
    }
    void queue(const std::vector<uint8_t> &bytes) {
        for (uint8_t b : bytes)
            ASSERT_EQ(serial_send_byte(b), 1);
    }
    std::vector<uint8_t> take(size_t n) {
        std::vector<uint8_t> got;
        for (size_t i = 0; i < n; ++i) {
            int c = serial_receive_byte();
            if (c < 0)
                break;
            got.push_back(uint8_t(c));
        }
        return got;
    }
    std::vector<uint8_t> peer_got(int n = 1) {
        std::vector<uint8_t> v;
        for (auto &b : peer(n).received())
            v.push_back(b.value);
        return v;
    }

    // Bytes for the wire that are never XON or XOFF, so the driver's own stand out.
    static std::vector<uint8_t> data(size_t n, unsigned seed = 0) {
        std::vector<uint8_t> v(n);
        for (size_t i = 0; i < n; ++i) {
            uint8_t b = uint8_t((i * 7 + seed) % 251);
            v[i] = (b == 0x11 || b == 0x13) ? uint8_t(b + 0x40) : b;
        }
        return v;
    }

    pc::TestPc pc_;
    bool open_ = false;
};

} // namespace serial_test
