// Any bytes from the network through the telnet framing, two ways:
// - as one far end's stream: every byte read gives a data byte or nothing, and every answer
//   is one whole negotiation (IAC, a verb, an option), never more answers than commands;
// - as the data of two framed ends talking to each other: once their offers are settled
//   (which must happen, without a loop), every data byte crosses exactly as it was sent.
#include "pc/host/modem/modem_telnet.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using pc::LineQueue;
using pc::TelnetFraming;

// Takes what the framing queued for the network, checking each answer is a whole one.
std::string answers(LineQueue &q) {
    std::string out;
    for (int byte; (byte = q.pop()) >= 0;)
        out += char(byte);
    if (out.size() % 3 != 0)
        abort();
    for (size_t i = 0; i < out.size(); i += 3)
        if (uint8_t(out[i]) != TelnetFraming::IAC || uint8_t(out[i + 1]) < TelnetFraming::WILL)
            abort();
    return out;
}

void one_stream(const uint8_t *data, size_t size) {
    TelnetFraming framing;
    LineQueue to_network;
    size_t answered = 0;
    for (size_t i = 0; i < size; ++i) {
        int got = framing.receive(data[i], to_network);
        if (got < -1 || got > 255)
            abort();
        answered += answers(to_network).size();
    }
    if (answered > size)
        abort(); // more answers than the commands they answer
}

// What one end queued goes to the other's reader; gives the data bytes that came out.
std::string deliver(LineQueue &from, TelnetFraming &to, LineQueue &to_replies) {
    std::string data;
    for (int byte; (byte = from.pop()) >= 0;) {
        int got = to.receive(uint8_t(byte), to_replies);
        if (got >= 0)
            data += char(got);
    }
    return data;
}

void two_ends(const uint8_t *data, size_t size) {
    TelnetFraming a, b;
    LineQueue a_out, b_out;
    a.start(a_out);
    b.start(b_out);
    int rounds = 0;
    while (!a_out.empty() || !b_out.empty()) {
        if (++rounds > 8)
            abort(); // the negotiation does not settle
        if (!deliver(a_out, b, b_out).empty() || !deliver(b_out, a, a_out).empty())
            abort(); // negotiation read as data
    }
    if (!a.sending_binary() || !b.receiving_binary())
        abort();
    std::string crossed;
    for (size_t i = 0; i < size; ++i) {
        if (!a.send(data[i], a_out))
            abort(); // room for one framed byte is always there once drained
        crossed += deliver(a_out, b, b_out);
        if (!b_out.empty())
            abort(); // data taken for negotiation
    }
    if (crossed != std::string(reinterpret_cast<const char *>(data), size))
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    if (data[0] & 1)
        two_ends(data + 1, size - 1);
    else
        one_stream(data + 1, size - 1);
    return 0;
}
