// Where DOS's standard output and standard error go: the host's descriptors (held while the
// terminal shows the program) or a test's capture.
#pragma once

#include <string>

namespace pc {

class StandardOutput {
  public:
    virtual ~StandardOutput() = default;
    virtual void write_stdout(const std::string &text) = 0;
    virtual void write_stderr(const std::string &text) = 0;
    // The display is free again: what waited goes out.
    virtual void hand_back() = 0;
};

} // namespace pc
