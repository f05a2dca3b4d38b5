// The PC on this host: its clock is the host's, its devices are real (terminal, lines).
#pragma once

#include "pc/machine.h"

#include <memory>

namespace pc {

class HostPc {
  public:
    HostPc();
    ~HostPc();
    Machine &machine() { return *machine_; }

  private:
    std::unique_ptr<Machine> machine_;
};

} // namespace pc
