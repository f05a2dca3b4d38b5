// A scripted peer on a UART's line side, for tests: it records what the UART sends and the
// control wires with their virtual times, and sends bytes at chosen times.
#pragma once

#include "pc/line.h"
#include "pc/machine.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

class ScriptedLine : public Line {
  public:
    explicit ScriptedLine(Machine &m);
    ~ScriptedLine() override;
    ScriptedLine(const ScriptedLine &) = delete;
    ScriptedLine &operator=(const ScriptedLine &) = delete;

    struct Byte {
        uint64_t us;
        uint8_t value;
    };
    struct Control {
        uint64_t us;
        bool dtr, rts;
    };
    struct Break {
        uint64_t us;
        bool on;
    };
    struct Format {
        uint64_t us;
        uint16_t divisor;
        uint8_t lcr; // bits 0 to 5
    };

    // What the UART sent, each byte with the time it left the shift register.
    const std::vector<Byte> &received() const { return received_; }
    std::string received_text() const;
    void clear_received() { received_.clear(); }
    // Every change of the wires, in order.
    const std::vector<Control> &controls() const { return controls_; }
    const std::vector<Break> &breaks() const { return breaks_; }
    const std::vector<Format> &formats() const { return formats_; }
    bool dtr() const { return dtr_; }
    bool rts() const { return rts_; }
    bool break_on() const { return break_; }
    uint16_t divisor() const { return divisor_; }
    uint8_t format() const { return format_; }

    // Toward the UART. Bytes go onto the wire now or at virtual time us; the UART takes them
    // one per character time. A character may carry a LINE_ condition flag.
    void send(std::string_view bytes);
    void send(const std::vector<uint8_t> &bytes);
    void send_at(uint64_t us, std::string_view bytes);
    void send_character(int character);
    size_t pending() const { return pending_.size(); } // sent but not yet taken by the UART
    // Stop offering bytes (they stay queued) and go on again.
    void pause();
    void resume();
    bool paused() const { return paused_; }
    // Honour XOFF (13h) and XON (11h) from the UART, as a peer with software flow control.
    void set_software_flow(bool on);
    bool held_by_xoff() const { return xoff_held_; }

    void set_status(ModemStatus status);
    ModemStatus status() const { return status_; }

    // Runs for each byte the UART sends, once it is recorded: a peer that answers.
    std::function<void(uint8_t)> on_transmit;

    void attach(LineSide *uart) override;
    void set_control(bool dtr, bool rts) override;
    void set_break(bool on) override;
    void set_format(uint16_t divisor, uint8_t lcr) override;
    void transmit(uint8_t byte) override;
    int next_received() override;

  private:
    Machine &m_;
    std::vector<Byte> received_;
    std::vector<Control> controls_;
    std::vector<Break> breaks_;
    std::vector<Format> formats_;
    std::deque<int> pending_;
    std::vector<EventId> scheduled_;
    bool dtr_ = false, rts_ = false, break_ = false;
    uint16_t divisor_ = 0;
    uint8_t format_ = 0;
    bool paused_ = false, software_flow_ = false, xoff_held_ = false;
    ModemStatus status_;

    bool offering() const { return !paused_ && !xoff_held_; }
    void offer();
};

} // namespace pc
