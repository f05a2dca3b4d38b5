// The PC on this host: its clock is the host's, its devices are real (terminal, lines).
#pragma once

#include "pc/bios_keyboard.h"
#include "pc/host/host_files.h"
#include "pc/host/host_output.h"
#include "pc/host/lines/ports_file.h"
#include "pc/host/terminal/terminal.h"
#include "pc/line.h"
#include "pc/machine.h"
#include "pc/pic8259.h"
#include "pc/uart8250.h"
#include "pc/video_adapter.h"

#include <array>
#include <memory>

namespace pc {

class HostPc {
  public:
    HostPc();
    ~HostPc();
    Machine &machine() { return *machine_; }
    VideoAdapter &video() { return *video_; }
    BiosKeyboard &keyboard() { return *keyboard_; }
    Terminal &terminal() { return *terminal_; }
    // The 8259, COM1 to COM4 (n = 1 to 4) and their lines, wired as vtxlink.ports says.
    Pic8259 &pic() { return *pic_; }
    Uart8250 &uart(int n) { return *uarts_.at(size_t(n - 1)); }
    Line &line(int n) { return *lines_.at(size_t(n - 1)); }
    const PortsConfig &ports() const { return ports_; }
    // The line of the port the program holds open (DTR up), or nullptr.
    Line *live_line();

  private:
    std::unique_ptr<Machine> machine_;
    std::unique_ptr<HostFiles> files_;
    std::unique_ptr<HostOutput> output_;
    std::unique_ptr<VideoAdapter> video_;
    std::unique_ptr<BiosKeyboard> keyboard_;
    std::unique_ptr<Terminal> terminal_;
    PortsConfig ports_;
    std::unique_ptr<Pic8259> pic_;
    std::array<std::unique_ptr<Uart8250>, 4> uarts_;
    std::array<std::unique_ptr<Line>, 4> lines_;
    void wire_ports();
};

} // namespace pc
