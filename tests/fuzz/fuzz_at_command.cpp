// Any bytes typed at the modem in command mode, and any text as an AT line:
// - the parser keeps every command within what it takes (letters upper case, numbers capped,
//   plain commands within their range);
// - the modem's command line echoes and answers within its bounds, and every dial or wait it
//   starts ends (here the network is a stand-in that refuses every call and knows no name), so
//   after the time-outs it is idle again with settings a command can give.
#include "pc/host/modem/modem.h"
#include "pc/test/test_pc.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <netdb.h>
#include <string>
#include <vector>

namespace {

using namespace pc;

int refuse(int, const sockaddr *, unsigned) {
    errno = ECONNREFUSED;
    return -1;
}

int unknown(const char *, const char *, const addrinfo *, addrinfo **) {
    return EAI_NONAME;
}

void check_parse(std::string_view text) {
    std::vector<AtCommand> commands;
    parse_at_line(text, commands);
    for (const AtCommand &c : commands) {
        if (c.letter >= 'a' && c.letter <= 'z')
            abort();
        if (c.number < 0 || c.number > 9999 || c.value < 0 || c.value > 9999)
            abort();
        if (!c.dial.empty() && (c.amp || c.letter != 'D'))
            abort();
    }
}

// Takes what the modem has for the computer; its queue is bounded, so this is too.
size_t drain(Modem &modem) {
    size_t count = 0;
    while (modem.next_received() != LINE_NONE)
        if (++count > 4096)
            abort();
    return count;
}

void settle(TestPc &pc, Modem &modem) {
    Machine &m = pc.machine();
    for (int i = 0; i < 1000 && modem.phase() != Modem::Phase::Idle; ++i) {
        m.poll_descriptors(i < 10 ? 0 : 1000); // a name's look-up answers from its thread
        uint64_t next = m.next_event_us();
        if (next != UINT64_MAX && next > m.now_us())
            pc.clock().set(next);
        m.run_due_events();
        drain(modem);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    dialer_network.connect = refuse;
    dialer_network.resolve = unknown;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    check_parse(std::string_view(reinterpret_cast<const char *>(data), size));

    static TestPc pc;
    ModemWiring wiring;
    wiring.listen = "127.0.0.1:0"; // never opened: DTR stays down
    Modem modem(pc.machine(), wiring);
    for (size_t i = 0; i < size; ++i) {
        modem.transmit(data[i]);
        drain(modem);
        if (data[i] == '\r')
            settle(pc, modem); // what the line started ends before the next is typed
    }
    settle(pc, modem);
    if (modem.phase() != Modem::Phase::Idle)
        abort(); // a dial or a wait that never ends
    const ModemSettings &s = modem.settings();
    if (s.results > 4 || s.dcd_mode > 1 || s.dtr_mode > 3 || s.flow > 6 || s.volume > 3 ||
        s.speaker > 3)
        abort();
    return 0;
}
