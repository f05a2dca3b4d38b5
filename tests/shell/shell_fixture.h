// Shell tests: a test PC in a fresh directory of its own, with helpers for the file the
// program keeps there.
#pragma once

#include "pc/test/test_pc.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace shell_test {

inline void write_file(const std::string &name, const std::string &bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
}

inline bool file_exists(const std::string &name) {
    return access(name.c_str(), F_OK) == 0;
}

inline std::string read_file(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ShellTest : public ::testing::Test {
  protected:
    pc::TestPc pc_;
    test_support::TempDir dir_{"vtxshell", test_support::TempDir::Enter};
};

} // namespace shell_test
