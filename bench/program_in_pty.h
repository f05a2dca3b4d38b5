// A program for a benchmark to watch: in an 80 x 25 pty of its own, started in a directory of
// its own holding the files it is given, with PATH and TERM set; killed and its directory
// removed at the end. What it shows is kept (the last MiB) for wait_for.
#pragma once

#include "host_clocks.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

class ProgramInPty {
  public:
    using Files = std::vector<std::pair<std::string, std::string>>; // name, contents

    ProgramInPty(const std::vector<std::string> &argv, const Files &files) {
        char pattern[] = "/tmp/vtxbenchXXXXXX";
        dir_ = mkdtemp(pattern);
        for (auto &[name, contents] : files)
            std::ofstream(dir_ + "/" + name) << contents;
        winsize size{25, 80, 0, 0};
        pid_ = forkpty(&pty_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            if (chdir(dir_.c_str()) != 0)
                _exit(127);
            setenv("PATH", "/usr/bin:/bin", 1);
            setenv("TERM", "xterm-256color", 1);
            std::vector<char *> args;
            for (auto &a : argv)
                args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        fcntl(pty_, F_SETFL, O_NONBLOCK);
    }
    ~ProgramInPty() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(pty_);
        std::string cmd = "rm -rf " + dir_;
        if (system(cmd.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", dir_.c_str());
    }
    ProgramInPty(const ProgramInPty &) = delete;
    ProgramInPty &operator=(const ProgramInPty &) = delete;

    pid_t pid() const { return pid_; }
    int terminal() const { return pty_; }
    bool type(const char *keys) { return write(pty_, keys, strlen(keys)) >= 0; }

    // Takes what the program showed; true when text is among it (what came before it is
    // dropped). nullptr only takes.
    bool drain_for(const char *text) {
        char buffer[65536];
        for (ssize_t n; (n = read(pty_, buffer, sizeof buffer)) > 0;) {
            output_.append(buffer, size_t(n));
            if (output_.size() > (1u << 20))
                output_.erase(0, output_.size() - 4096);
        }
        size_t at = text ? output_.find(text) : std::string::npos;
        if (at == std::string::npos)
            return false;
        output_.erase(0, at + strlen(text));
        return true;
    }
    // Waits up to seconds for text on the terminal, throwing away what drain (a line's far
    // end, say) gets meanwhile.
    bool wait_for(const char *text, double seconds, int drain = -1) {
        double end = wall_seconds() + seconds;
        while (!drain_for(text)) {
            if (wall_seconds() > end)
                return false;
            pollfd p[2] = {{pty_, POLLIN, 0}, {drain, POLLIN, 0}};
            poll(p, drain >= 0 ? 2 : 1, 10);
            discard(drain);
        }
        return true;
    }
    // Takes what the terminal shows for seconds.
    void take_output_for(double seconds) {
        double end = wall_seconds() + seconds;
        while (wall_seconds() < end) {
            pollfd p{pty_, POLLIN, 0};
            poll(&p, 1, 10);
            drain_for(nullptr);
        }
    }
    static void discard(int fd) {
        char buffer[4096];
        if (fd >= 0)
            while (read(fd, buffer, sizeof buffer) > 0) {
            }
    }

  private:
    std::string dir_, output_;
    int pty_ = -1;
    pid_t pid_ = -1;
};
