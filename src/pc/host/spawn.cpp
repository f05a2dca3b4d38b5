#include "pc/host/spawn.h"

#include "pc/line.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pc {

namespace {

constexpr int kChildLineFd = 3;
constexpr int kHighFd = 10; // the exec-error pipe stays clear of descriptor 3

bool is_executable_file(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

int dos_return_value(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status) & 0xFF;
    if (WIFSIGNALED(status))
        return (WTERMSIG(status) == SIGINT ? 1 : 2) << 8;
    return 2 << 8;
}

// Everything from descriptor 4 up is the PC's own (terminal, sockets, pipes): none of it goes to
// the child, whether or not its opener asked for close-on-exec.
void close_on_exec_from(int first) {
    if (syscall(SYS_close_range, unsigned(first), ~0u, unsigned(CLOSE_RANGE_CLOEXEC)) == 0)
        return;
    long max = sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 65536)
        max = 65536;
    for (int fd = first; fd < max; ++fd)
        fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// In the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void exec_child(const char *path, const char *const argv[], int live_fd,
                             int error_fd) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int signo : {SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGHUP})
        sigaction(signo, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    if (live_fd == kChildLineFd)
        fcntl(kChildLineFd, F_SETFD, 0);
    else if (live_fd >= 0)
        dup2(live_fd, kChildLineFd);
    else
        close(kChildLineFd);
    close_on_exec_from(kChildLineFd + 1);

    execv(path, const_cast<char *const *>(argv));
    int error = errno;
    ssize_t ignored = write(error_fd, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

// SIGINT and SIGQUIT from the terminal are the child's while it runs: the parent ignores them.
struct IgnoredWhileWaiting {
    struct sigaction saved_int {
    }, saved_quit{};
    IgnoredWhileWaiting() {
        struct sigaction ign {};
        ign.sa_handler = SIG_IGN;
        sigaction(SIGINT, &ign, &saved_int);
        sigaction(SIGQUIT, &ign, &saved_quit);
    }
    ~IgnoredWhileWaiting() {
        sigaction(SIGINT, &saved_int, nullptr);
        sigaction(SIGQUIT, &saved_quit, nullptr);
    }
};

int run_found(const std::string &path, const char *const argv[], int live_fd) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        return -1;
    int error_read = fcntl(pipe_fds[0], F_DUPFD_CLOEXEC, kHighFd);
    int error_write = fcntl(pipe_fds[1], F_DUPFD_CLOEXEC, kHighFd);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    if (error_read < 0 || error_write < 0) {
        close(error_read);
        close(error_write);
        return -1;
    }

    // The child gets the line blocking; the flag belongs to the open file, so it comes back
    // for the parent afterwards.
    int line_flags = live_fd >= 0 ? fcntl(live_fd, F_GETFL) : -1;
    if (line_flags >= 0)
        fcntl(live_fd, F_SETFL, line_flags & ~O_NONBLOCK);

    int result = -1;
    {
        IgnoredWhileWaiting ignoring;
        pid_t pid = fork();
        if (pid == 0)
            exec_child(path.c_str(), argv, live_fd, error_write);
        close(error_write);
        if (pid > 0) {
            int exec_error = 0;
            ssize_t n;
            do
                n = read(error_read, &exec_error, sizeof exec_error);
            while (n < 0 && errno == EINTR);
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            result = n > 0 ? -1 : dos_return_value(status);
        }
    }
    close(error_read);
    if (line_flags >= 0)
        fcntl(live_fd, F_SETFL, line_flags);
    return result;
}

} // namespace

bool find_program(const char *program, std::string &path) {
    if (program == nullptr || program[0] == '\0')
        return false;
    if (strchr(program, '/') != nullptr) {
        path = program;
        return is_executable_file(path);
    }
    path = std::string("./") + program;
    if (is_executable_file(path))
        return true;
    const char *search = getenv("PATH");
    if (search == nullptr)
        return false;
    for (const char *p = search;; ++p) {
        const char *end = strchr(p, ':');
        std::string dir(p, end ? size_t(end - p) : strlen(p));
        path = (dir.empty() ? std::string(".") : dir) + "/" + program;
        if (is_executable_file(path))
            return true;
        if (end == nullptr)
            return false;
        p = end;
    }
}

int run_child(const char *program, const char *const argv[], int live_fd) {
    std::string path;
    if (!find_program(program, path))
        return -1;
    return run_found(path, argv, live_fd);
}

void install_spawner(Machine &m, ChildHost host) {
    m.spawner = [host = std::move(host)](const char *program, const char *const argv[]) {
        std::string path;
        if (!find_program(program, path))
            return -1;
        Line *line = host.live_line ? host.live_line() : nullptr;
        int live_fd = line ? line->live_descriptor() : -1;
        if (host.release_terminal)
            host.release_terminal();
        int result = run_found(path, argv, live_fd);
        if (line)
            line->reapply_settings();
        if (host.reclaim_terminal)
            host.reclaim_terminal();
        machine().changed();
        return result;
    };
}

} // namespace pc
