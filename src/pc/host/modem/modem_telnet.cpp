#include "pc/host/modem/modem_telnet.h"

#include <initializer_list>

namespace pc {

namespace {

constexpr uint8_t kCr = 13, kNul = 0;

int accepted_slot(uint8_t option) {
    return option == TelnetFraming::OPT_BINARY ? 0 : option == TelnetFraming::OPT_SGA ? 1 : -1;
}

// A reply is three bytes; with no room it is dropped rather than sent in part.
void reply(LineQueue &q, uint8_t verb, uint8_t option) {
    const char bytes[3] = {char(TelnetFraming::IAC), char(verb), char(option)};
    q.push(bytes, 3);
}

} // namespace

void TelnetFraming::start(LineQueue &to_network) {
    *this = TelnetFraming{};
    for (uint8_t option : {OPT_BINARY, OPT_SGA}) {
        int slot = accepted_slot(option);
        reply(to_network, WILL, option);
        ours_[slot].asked = true;
        reply(to_network, DO, option);
        theirs_[slot].asked = true;
    }
}

// Answers only what changes an option's state, so two ends can never loop (RFC 854).
void TelnetFraming::negotiate(uint8_t verb, uint8_t option, LineQueue &to_network) {
    int slot = accepted_slot(option);
    bool enable = verb == DO || verb == WILL;
    bool about_us = verb == DO || verb == DONT;
    if (slot < 0) {
        if (enable)
            reply(to_network, about_us ? WONT : DONT, option);
        return;
    }
    Side &side = about_us ? ours_[slot] : theirs_[slot];
    if (side.on != enable && !side.asked)
        reply(to_network, about_us ? (enable ? WILL : WONT) : (enable ? DO : DONT), option);
    side.on = enable;
    side.asked = false;
}

int TelnetFraming::receive(uint8_t byte, LineQueue &to_network) {
    switch (state_) {
    case State::AfterCr:
        state_ = State::Data;
        // CR NUL stands for a bare CR on a line that is not binary.
        if (byte == kNul)
            return -1;
        [[fallthrough]];
    case State::Data:
        if (byte == IAC) {
            state_ = State::Iac;
            return -1;
        }
        if (byte == kCr && !receiving_binary())
            state_ = State::AfterCr;
        return byte;
    case State::Iac:
        if (byte == IAC) {
            state_ = State::Data;
            return IAC;
        }
        if (byte >= WILL) {
            verb_ = byte;
            state_ = State::Option;
        } else {
            // GA, NOP, AYT, BRK and the others carry nothing for the computer.
            state_ = byte == SB ? State::Sub : State::Data;
        }
        return -1;
    case State::Option:
        negotiate(verb_, byte, to_network);
        state_ = State::Data;
        return -1;
    case State::Sub:
        if (byte == IAC)
            state_ = State::SubIac;
        return -1;
    case State::SubIac:
        // IAC IAC inside is an escaped data byte; anything but SE ends a malformed one and is
        // taken as the command it is.
        if (byte == IAC) {
            state_ = State::Sub;
            return -1;
        }
        if (byte == SE) {
            state_ = State::Data;
            return -1;
        }
        state_ = State::Iac;
        return receive(byte, to_network);
    }
    return -1;
}

bool TelnetFraming::send(uint8_t byte, LineQueue &to_network) {
    if (byte == IAC) {
        const char escaped[2] = {char(IAC), char(IAC)};
        return to_network.push(escaped, 2);
    }
    if (byte == kCr && !sending_binary()) {
        const char cr[2] = {char(kCr), char(kNul)};
        return to_network.push(cr, 2);
    }
    return to_network.push(byte);
}

} // namespace pc
