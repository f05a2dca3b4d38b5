// Two kernel ptys joined by socat: a serial cable whose ends are /dev/pts names.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

class PtyPair {
  public:
    // Returns with the names still empty if socat is missing, fails to start or names no two ptys
    // in time; callers must check ok().
    PtyPair() {
        if (access("/usr/bin/socat", X_OK) != 0)
            return;
        int err[2];
        if (pipe(err) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            // Standard error becomes the pipe's write end, and two -d options make socat log the
            // notices that carry the pty names.
            dup2(err[1], 2);
            close(err[0]);
            close(err[1]);
            execl("/usr/bin/socat", "socat", "-d", "-d", "pty,raw,echo=0", "pty,raw,echo=0",
                  (char *)nullptr);
            _exit(127);
        }
        // With the parent's write end closed, read returns 0 once socat exits, and the loop stops
        // early.
        close(err[1]);
        log_ = err[0];
        // socat names each pty on its standard error: "... N PTY is /dev/pts/3".
        std::string text;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (second_.empty() && std::chrono::steady_clock::now() < deadline) {
            pollfd p{log_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char buf[256];
            ssize_t n = read(log_, buf, sizeof buf);
            if (n <= 0)
                break;
            text.append(buf, size_t(n));
            // The whole text is scanned again after each read, since a line may arrive in pieces.
            // The first name is therefore met again, hence the name != first_ test.
            for (size_t at = 0; (at = text.find("PTY is ", at)) != std::string::npos;) {
                size_t end = text.find('\n', at);
                if (end == std::string::npos)
                    break;
                // 7 is the length of "PTY is ".
                std::string name = text.substr(at + 7, end - at - 7);
                if (first_.empty())
                    first_ = name;
                else if (second_.empty() && name != first_)
                    second_ = name;
                at = end;
            }
        }
    }
    ~PtyPair() { stop(); }
    // A copy would signal the same process and close the same descriptor a second time.
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    // second_ is filled only after first_, so this one test covers both names.
    bool ok() const { return !second_.empty(); }
    const std::string &first() const { return first_; }
    const std::string &second() const { return second_; }
    // Ends socat: both ptys go away.
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            // Resetting pid_ and log_ makes a second call harmless, such as the destructor's after
            // an explicit stop().
            pid_ = -1;
        }
        if (log_ >= 0) {
            close(log_);
            log_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
    int log_ = -1;
    std::string first_, second_;
};
