#include "pc/host/spawn.h"

#include "pc/host/child_wait.h"
#include "pc/host/dosbox_game.h"
#include "pc/host/game_relay.h"
#include "pc/host/signals.h"
#include "pc/line.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pc {

namespace {

constexpr int kChildLineFd = 3;
constexpr int kHighFd = 10; // the exec-error pipe stays clear of descriptor 3

// The first bytes decide: an ELF image or a script is the host's, anything else DOS's.
bool looks_like_host_program(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    unsigned char head[4] = {};
    ssize_t n = read(fd, head, sizeof head);
    close(fd);
    return (n >= 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') ||
           (n >= 2 && head[0] == '#' && head[1] == '!');
}

bool usable_program(const std::string &path, ProgramKind &kind) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // A file that may be run but not read can only be the host's.
    bool unreadable = access(path.c_str(), R_OK) != 0;
    if (unreadable ? access(path.c_str(), X_OK) == 0 : looks_like_host_program(path)) {
        kind = ProgramKind::Host;
        return access(path.c_str(), X_OK) == 0;
    }
    kind = ProgramKind::Dos;
    return access(path.c_str(), R_OK) == 0;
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
    restore_default_signals();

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

int run_host_game(const std::string &path, const char *const argv[], ChildRun &run) {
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

    // A telnet-framed call reaches the game through a socket pair whose other end the relay
    // serves, so the game sees the call's data and no framing.
    int child_fd = run.live_fd;
    std::unique_ptr<GameRelay> relay;
    if (run.telnet && run.live_fd >= 0) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
            child_fd = fcntl(pair[0], F_DUPFD_CLOEXEC, kHighFd);
            close(pair[0]);
            relay = std::make_unique<GameRelay>(run.live_fd, pair[1], false, true);
        }
    }

    // The child gets the line blocking; the flag belongs to the open file, so it comes back
    // for the parent afterwards.
    int line_flags = !relay && child_fd >= 0 ? fcntl(child_fd, F_GETFL) : -1;
    if (line_flags >= 0)
        fcntl(child_fd, F_SETFL, line_flags & ~O_NONBLOCK);

    int result = -1;
    {
        IgnoredWhileWaiting ignoring;
        ChildSupervisor supervisor;
        pid_t pid = fork();
        if (pid == 0)
            exec_child(path.c_str(), argv, child_fd, error_write);
        close(error_write);
        if (relay)
            close(child_fd);
        if (pid > 0) {
            int exec_error = 0;
            ssize_t n;
            do
                n = read(error_read, &exec_error, sizeof exec_error);
            while (n < 0 && errno == EINTR);
            ChildEnd end = supervisor.wait(pid, relay.get());
            run.ending_signal = end.ending_signal;
            result = n > 0 ? -1 : dos_return_value(end.status);
        }
    }
    relay.reset();
    close(error_read);
    if (line_flags >= 0)
        fcntl(child_fd, F_SETFL, line_flags);
    return result;
}

int run_found(const std::string &path, ProgramKind kind, const char *const argv[], ChildRun &run) {
    if (kind == ProgramKind::Host)
        return run_host_game(path, argv, run);
    IgnoredWhileWaiting ignoring;
    return run_dos_game(DosGameRun{path.c_str(), argv, run.live_fd, run.telnet}, run.problem,
                        run.ending_signal);
}

} // namespace

bool find_program(const char *program, std::string &path, ProgramKind *kind) {
    ProgramKind found = ProgramKind::Host;
    ProgramKind &k = kind != nullptr ? *kind : found;
    if (program == nullptr || program[0] == '\0')
        return false;
    if (strchr(program, '/') != nullptr) {
        path = program;
        return usable_program(path, k);
    }
    path = std::string("./") + program;
    if (usable_program(path, k))
        return true;
    const char *search = getenv("PATH");
    if (search == nullptr)
        return false;
    for (const char *p = search;; ++p) {
        const char *end = strchr(p, ':');
        std::string dir(p, end ? size_t(end - p) : strlen(p));
        path = (dir.empty() ? std::string(".") : dir) + "/" + program;
        if (usable_program(path, k))
            return true;
        if (end == nullptr)
            return false;
        p = end;
    }
}

int run_child(const char *program, const char *const argv[], ChildRun &run) {
    std::string path;
    ProgramKind kind;
    if (!find_program(program, path, &kind))
        return -1;
    return run_found(path, kind, argv, run);
}

int run_child(const char *program, const char *const argv[], int live_fd) {
    ChildRun run;
    run.live_fd = live_fd;
    return run_child(program, argv, run);
}

void install_spawner(Machine &m, ChildHost host) {
    m.spawner = [host = std::move(host)](const char *program, const char *const argv[]) {
        std::string path;
        ProgramKind kind;
        if (!find_program(program, path, &kind))
            return -1;
        Line *line = host.live_line ? host.live_line() : nullptr;
        ChildRun run;
        run.live_fd = line ? line->live_descriptor() : -1;
        run.telnet = line && host.live_telnet && host.live_telnet();
        if (host.release_terminal)
            host.release_terminal();
        int result = run_found(path, kind, argv, run);
        if (line)
            line->reapply_settings();
        if (host.reclaim_terminal)
            host.reclaim_terminal();
        machine().changed();
        if (!run.problem.empty())
            machine().report(run.problem);
        if (run.ending_signal != 0)
            raise(run.ending_signal); // now the PC's own handler hears it
        return result;
    };
}

} // namespace pc
