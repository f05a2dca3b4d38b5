// The test PC's standard output and standard error: kept in strings, never written.
#pragma once

#include "pc/standard_output.h"

namespace pc {

class CapturedOutput : public StandardOutput {
  public:
    void write_stdout(const std::string &text) override { stdout_text += text; }
    void write_stderr(const std::string &text) override { stderr_text += text; }
    void hand_back() override {}

    std::string stdout_text, stderr_text;
};

} // namespace pc
