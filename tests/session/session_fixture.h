// A session on the test PC: the settings at their defaults, the display taken, the serial
// driver at its start values, and a scripted modem on the line of COM1 that echoes what it is
// sent and answers each command line.
#pragma once

#include "console/keyboard.h"
#include "console/screen.h"
#include "pc/test/test_pc.h"
#include "serial/serial.h"
#include "serial/serial_test_support.h"
#include "session/run_session.h"
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace session_test {

constexpr uint64_t kUsPerTick = 54925; // 65536 / 1193182 s, rounded

// Ticks since the start of the day at virtual time us (the test PC's day starts at 0 unless a
// test moves it).
inline uint32_t tick_at(uint64_t us) {
    return uint32_t(us * 1193182 / 65536000000);
}

inline std::string trimmed(std::string s) {
    size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Answers like a Hayes modem: echo, then a reply for each command line ended by CR.
class ScriptedModem {
  public:
    struct Command {
        std::string text;    // without the CR
        uint64_t first_us;   // when its first byte arrived
        uint32_t first_tick; // the BIOS count then
        uint64_t end_us;     // when its CR arrived
    };

    ScriptedModem(pc::TestPc &pc, int port) : pc_(pc), line_(pc.line(port)) {
        line_.on_transmit = [this](uint8_t byte) { take(byte); };
    }

    bool echo = true;
    // The reply to a command line, or an empty text for none. Sent reply_delay_us after the CR.
    std::function<std::string(const std::string &)> reply = [](const std::string &command) {
        return command.rfind("ATD", 0) == 0 || command == "ATA" || command == "ATS0=1"
                   ? std::string("\r\nCONNECT 9600\r\n")
                   : std::string("\r\nOK\r\n");
    };
    uint64_t reply_delay_us = 20000;

    std::vector<Command> commands;
    pc::ScriptedLine &line() { return line_; }

  private:
    pc::TestPc &pc_;
    pc::ScriptedLine &line_;
    std::string partial_;
    uint64_t partial_start_ = 0;
    uint32_t partial_tick_ = 0;

    void take(uint8_t byte) {
        uint64_t now = pc_.machine().now_us();
        if (echo)
            line_.send(std::string(1, char(byte)));
        if (partial_.empty()) {
            partial_start_ = now;
            partial_tick_ = pc_.machine().tick_count();
        }
        if (byte != '\r') {
            partial_ += char(byte);
            return;
        }
        commands.push_back(Command{partial_, partial_start_, partial_tick_, now});
        std::string answer = reply(partial_);
        partial_.clear();
        if (!answer.empty())
            line_.send_at(now + reply_delay_us, answer);
    }
};

class SessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        serial_reset();
        settings_reset();
        ASSERT_EQ(screen_init(SCREEN_DIRECT, SCREEN_KEEP_MODE, SCREEN_KEEP_FONT), 1);
    }
    void TearDown() override { serial_reset(); }

    static void set(SettingId id, const char *value) {
        int16_t row = settings_find(id);
        strncpy(settings_table[row].value, value, size_t(settings_value_size(row)) - 1);
        settings_table[row].value[settings_value_size(row) - 1] = '\0';
    }

    // The session options menu answered with keys: Enter dials, Down Enter waits for a call,
    // Down Down Enter answers one. They arrive once the menu has flushed what was typed before.
    void choose(std::initializer_list<int> keys) {
        uint64_t at = pc_.machine().now_us();
        for (int key : keys)
            pc_.press_at(at += 1000, key);
    }
    int16_t run(std::initializer_list<int> menu_keys = {KEY_ENTER}) {
        choose(menu_keys);
        return run_session();
    }
    // A key for the error box, late enough to come after any box of the session.
    void dismiss_box_later() { pc_.press_at(pc_.machine().now_us() + 3600000000ull, KEY_ENTER); }

    // The error box's message row on 80 x 25.
    std::string box_message() { return trimmed(pc_.row_text(12, 4, 72)); }
    std::string status(int row) { return trimmed(pc_.row_text(row)); }

    pc::TestPc pc_;
    ScriptedModem modem_{pc_, 1};
};

} // namespace session_test
