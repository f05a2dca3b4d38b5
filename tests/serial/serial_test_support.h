// Shared by the serial driver's tests: a register file that records every access.
#pragma once

#include "pc/machine.h"
#include "serial/serial.h"

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace serial_test {

// Stands in for the 8259 and a UART: reads give what was last written (or a scripted value),
// and every access is logged as "in 3FB" or "out 3FB 03" with the interrupt flag, the watched
// vector and the tick count at that moment.
class PortRecorder : public pc::PortDevice {
  public:
    struct Access {
        std::string text;
        bool interrupts_on;
        FarPtr vector;
        uint32_t tick;
    };

    PortRecorder(pc::Machine &m, int watched_vector) : m_(m), vector_(watched_vector) {}

    void set(uint16_t port, uint8_t value) { value_[port] = value; }
    uint8_t value(uint16_t port) { return value_[port]; }
    // Reads of port give these first, then the stored value.
    void script(uint16_t port, std::vector<uint8_t> values) {
        script_[port].assign(values.begin(), values.end());
    }
    void watch_vector(int number) { vector_ = number; }

    std::vector<Access> log;
    std::vector<std::string> texts() const {
        std::vector<std::string> t;
        for (auto &a : log)
            t.push_back(a.text);
        return t;
    }

    uint8_t read_port(uint16_t port) override {
        uint8_t v = value_[port];
        auto &q = script_[port];
        if (!q.empty()) {
            v = q.front();
            q.pop_front();
        }
        note("in " + hex(port, 2));
        return v;
    }
    void write_port(uint16_t port, uint8_t v) override {
        value_[port] = v;
        note("out " + hex(port, 2) + " " + hex(v, 2));
    }

    static std::string hex(unsigned v, int digits) {
        char s[8];
        std::snprintf(s, sizeof s, "%0*X", digits, v);
        return s;
    }

  private:
    pc::Machine &m_;
    int vector_;
    std::map<uint16_t, uint8_t> value_;
    std::map<uint16_t, std::deque<uint8_t>> script_;

    void note(std::string text) {
        log.push_back(
            Access{std::move(text), m_.interrupt_flag(), m_.vector(vector_), m_.tick_count()});
    }
};

} // namespace serial_test
