// The PC on this host: its clock is the host's, its devices are real (terminal, lines).
#pragma once

#include "pc/board.h"
#include "pc/host/host_files.h"
#include "pc/host/host_output.h"
#include "pc/host/lines/ports_file.h"
#include "pc/host/terminal/terminal.h"
#include "pc/line.h"

#include <array>
#include <memory>

namespace pc {

class HostPc : public Board {
  public:
    HostPc();
    ~HostPc();
    Terminal &terminal() { return *terminal_; }
    // The lines of COM1 to COM4 (n = 1 to 4), wired as vtxlink.ports says.
    Line &line(int n) { return *lines_.at(size_t(n - 1)); }
    const PortsConfig &ports() const { return ports_; }
    // The line of the port the program holds open (DTR up), or nullptr.
    Line *live_line();

  private:
    std::unique_ptr<HostFiles> files_;
    std::unique_ptr<HostOutput> output_;
    std::unique_ptr<Terminal> terminal_;
    PortsConfig ports_;
    std::array<std::unique_ptr<Line>, 4> lines_;
    void wire_ports();
};

} // namespace pc
