// The PC on this host: its clock is the host's, its devices are real (terminal, lines).
#pragma once

#include "pc/bios_keyboard.h"
#include "pc/host/terminal.h"
#include "pc/machine.h"
#include "pc/video_adapter.h"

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

  private:
    std::unique_ptr<Machine> machine_;
    std::unique_ptr<VideoAdapter> video_;
    std::unique_ptr<BiosKeyboard> keyboard_;
    std::unique_ptr<Terminal> terminal_;
};

} // namespace pc
