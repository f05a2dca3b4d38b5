/*
 * Each turn of the loop asks waitpid without blocking, then sleeps in poll on the signal
 * descriptor and the relay's descriptors, then handles signals, the kill deadline and the relay.
 * SIGCHLD is among the diverted signals, so a change in the child ends the sleep and the next turn
 * collects it.
 */
#include "pc/host/child_wait.h"

#include "pc/host/game_relay.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <vector>

namespace pc {

ChildEnd ChildSupervisor::wait(pid_t pid, GameRelay *relay) {
    SignalDiversion &diverted = diverted_;
    ChildEnd end;
    long long kill_at = -1;
    std::vector<pollfd> fds;
    for (;;) {
        int status = 0;
        pid_t got = waitpid(pid, &status, WNOHANG | WUNTRACED);
        if (got == pid && (WIFEXITED(status) || WIFSIGNALED(status))) {
            end.status = status;
            return end;
        }
        if (got < 0 && errno == ECHILD) {
            // Built like a wait status, so WIFEXITED holds and WEXITSTATUS gives 2.
            end.status = 2 << 8; // not ours to wait for: taken as a failure
            return end;
        }
        if (got == pid && WIFSTOPPED(status)) {
            // The shell sees the whole job stopped and takes the terminal; whoever continues
            // vtxlink continues the game.
            raise(SIGSTOP);
            // Reached only once vtxlink has been continued, since raise stops it first.
            kill(pid, SIGCONT);
            continue;
        }

        fds.clear();
        fds.push_back({diverted.fd(), POLLIN, 0});
        if (relay)
            relay->fill(fds);
        int timeout = relay ? relay->timeout_ms() : -1;
        if (kill_at >= 0) {
            long long left = kill_at - monotonic_ms();
            int wait = left < 0 ? 0 : int(left);
            // The nearer of the relay's timeout and the kill deadline wins; a negative timeout
            // means no limit.
            timeout = timeout < 0 || wait < timeout ? wait : timeout;
        }
        int ready = poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno != EINTR)
            fds.clear();
        for (int signo; (signo = diverted.next()) != 0;) {
            // Only the first ending signal counts, so a repeat cannot push the deadline back.
            if ((signo == SIGTERM || signo == SIGHUP) && end.ending_signal == 0) {
                end.ending_signal = signo;
                kill(pid, signo);
                kill(pid, SIGCONT); // a stopped child must run to hear it
                kill_at = monotonic_ms() + kChildGraceMs;
            }
        }
        if (kill_at >= 0 && monotonic_ms() >= kill_at) {
            kill(pid, SIGKILL);
            kill_at = -1;
        }
        if (relay && ready > 0)
            relay->serve(fds);
        else if (relay)
            relay->serve({}); // deadlines only
    }
}

} // namespace pc
