// A fresh directory under /tmp for a test, removed with everything in it at the end. Entered,
// it is also the current directory meanwhile (the program keeps its files there), and the one
// before comes back at the end.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>

namespace test_support {

class TempDir {
  public:
    enum Use { Stay, Enter };

    explicit TempDir(const char *prefix, Use use = Stay) {
        std::string pattern = std::string("/tmp/") + prefix + "XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a directory like " + pattern);
        path_ = pattern;
        if (use == Enter) {
            previous_ = std::filesystem::current_path().string();
            if (chdir(path_.c_str()) != 0)
                throw std::runtime_error("cannot enter " + path_);
        }
    }
    ~TempDir() {
        if (!previous_.empty() && chdir(previous_.c_str()) != 0)
            fail("cannot go back to " + previous_);
        std::error_code error;
        std::filesystem::remove_all(path_, error);
        if (error)
            fail("cannot remove " + path_ + ": " + error.message());
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_, previous_;

    // A directory left behind would leak into the next test: stop here, loudly.
    [[noreturn]] static void fail(const std::string &what) {
        std::fprintf(stderr, "TempDir: %s\n", what.c_str());
        std::abort();
    }
};

} // namespace test_support
