// Telnet framing of a call (RFC 854), for a modem wired with COMn.telnet=1: IAC doubled both
// ways, every option refused but BINARY and SUPPRESS-GO-AHEAD, subnegotiations skipped. The
// reader keeps its place between reads, so a command split across reads is taken whole.
#pragma once

#include "pc/host/modem/modem_queue.h"

#include <cstdint>

namespace pc {

class TelnetFraming {
  public:
    enum : uint8_t {
        SE = 240,
        NOP = 241,
        SB = 250,
        WILL = 251,
        WONT = 252,
        DO = 253,
        DONT = 254,
        IAC = 255,
    };
    enum : uint8_t { OPT_BINARY = 0, OPT_SGA = 3 };

    // A fresh call: offers BINARY and SUPPRESS-GO-AHEAD both ways.
    void start(LineQueue &to_network);
    // One byte from the network: the data byte it completes, or -1 when it was framing.
    // Answers to the far end's negotiation go to to_network.
    int receive(uint8_t byte, LineQueue &to_network);
    // One data byte from the computer, framed. False when to_network has no room for it.
    bool send(uint8_t byte, LineQueue &to_network);

    // Whether the options are in force (we send binary, they send binary, no go-aheads).
    bool sending_binary() const { return ours_[0].on; }
    bool receiving_binary() const { return theirs_[0].on; }

  private:
    enum class State { Data, AfterCr, Iac, Option, Sub, SubIac };
    // One side of one accepted option: in force, or asked for by us and not yet answered.
    struct Side {
        bool on = false, asked = false;
    };
    State state_ = State::Data;
    uint8_t verb_ = 0;
    Side ours_[2], theirs_[2]; // [0] BINARY, [1] SUPPRESS-GO-AHEAD
    void negotiate(uint8_t verb, uint8_t option, LineQueue &to_network);
};

} // namespace pc
