// Standard output and standard error on the host's descriptors 1 and 2. While the terminal
// shows the program they wait, and go out when it is handed back.
#pragma once

#include "pc/standard_output.h"

namespace pc {

class Machine;

class HostOutput : public StandardOutput {
  public:
    explicit HostOutput(Machine &m) : m_(m) {}
    void write_stdout(const std::string &text) override;
    void write_stderr(const std::string &text) override;
    void hand_back() override;

  private:
    Machine &m_;
    std::string held_stdout_, held_stderr_;
};

} // namespace pc
