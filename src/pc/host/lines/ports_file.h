// The wiring file vtxlink.ports: what each COM port's line side is wired to, its IRQ, the
// modem's listen address and telnet switch, and the modem's phone book. One key=value a line.
#pragma once

#include "pc/host/modem/modem_dial.h"

#include <array>
#include <functional>
#include <string>
#include <string_view>

namespace pc {

enum class LineKind { None, Modem, Serial, Tcp };

// A port that the file does not wire gets this line: the built-in modem.
constexpr LineKind kDefaultLine = LineKind::Modem;

struct PortWiring {
    LineKind kind = kDefaultLine;
    std::string target; // Serial: the device path; Tcp: HOST:PORT as written
    int irq = 4;        // 2 to 7
    std::string listen; // COMn.listen as written; empty for the modem's default
    bool telnet = false;
};

struct PortsConfig {
    std::array<PortWiring, 4> ports; // COM1 to COM4
    PhoneBook phone_book;            // dial.NUMBER: the number as written, HOST[:PORT]
};

// The wiring with no file: the default line on each port, IRQ 4, 3, 4, 3.
PortsConfig default_ports();

// Reads settings over the defaults; each bad line goes to problem, as one line of text, and is
// otherwise ignored. A later setting of a key replaces an earlier one.
PortsConfig parse_ports(std::string_view text,
                        const std::function<void(const std::string &)> &problem);

// Reads the file if it exists (none is no problem), as parse_ports does.
PortsConfig read_ports_file(const char *path,
                            const std::function<void(const std::string &)> &problem);

} // namespace pc
