// A stand-in for the game, for trying sessions end to end: run as vtx.com, it records how it was
// started, swaps one line of text with the game on the other computer over descriptor 3 (the
// live line), and exits.
//
// Environment:
//   VTX_GAME_RECORD  file the record goes to (default vtx_game.txt in the current directory)
//   VTX_GAME_LINE    the line to send (default "hello from <pid>")
//   VTX_GAME_EXIT    exit status after the exchange (default 0)
//   VTX_GAME_LINGER  seconds to stay after the exchange (default 0)
//   VTX_GAME_SWAP    0 to skip the exchange
//   VTX_GAME_WAIT    seconds to wait for the other side (default 20)
//   VTX_GAME_STREAM  seconds to keep sending after the exchange, as a game in play does
//                    (default 0)
//
// The exchange survives a peer that starts later: each side repeats "LINE <text>" until it has
// the other's line and a "GOT" for its own, and answers every LINE with GOT.
//
// While streaming, each side sends "TICK" five times a second and reads what comes. It ends
// with "BYE" when its time is up, or at the other's BYE; the outcome is "ok" only if the other
// side was heard in the last seconds, "stalled" if not, and the error itself if the line
// failed (a dead link reads as "Connection timed out").
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kLineFd = 3;

const char *env_or(const char *name, const char *fallback) {
    const char *value = getenv(name);
    return value != nullptr ? value : fallback;
}

std::string terminal_mode() {
    termios t;
    if (tcgetattr(0, &t) != 0)
        return "none";
    return (t.c_lflag & ICANON) && (t.c_lflag & ECHO) ? "cooked" : "raw";
}

bool write_all(int fd, const std::string &text) {
    for (size_t done = 0; done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// Swaps lines with the peer; the peer's line, or an empty text with why in outcome.
std::string swap_lines(const std::string &mine, int wait_seconds, std::string &outcome) {
    using clock = std::chrono::steady_clock;
    auto give_up = clock::now() + std::chrono::seconds(wait_seconds);
    auto next_send = clock::now();
    std::string pending, theirs;
    bool have_theirs = false, have_got = false;
    while (!(have_theirs && have_got)) {
        auto now = clock::now();
        if (now >= give_up) {
            outcome = "timeout";
            return theirs;
        }
        if (!have_got && now >= next_send) {
            if (!write_all(kLineFd, "LINE " + mine + "\n")) {
                outcome = "write failed";
                return theirs;
            }
            next_send = now + std::chrono::milliseconds(250);
        }
        pollfd p{kLineFd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        char buffer[512];
        ssize_t n = read(kLineFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            outcome = n == 0 ? "eof" : "read failed";
            return theirs;
        }
        pending.append(buffer, size_t(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.rfind("LINE ", 0) == 0) {
                theirs = line.substr(5);
                have_theirs = true;
                write_all(kLineFd, "GOT\n");
            } else if (line == "GOT") {
                have_got = true;
            }
        }
        if (pending.size() > 4096)
            pending.clear(); // noise with no line end: not ours
    }
    outcome = "ok";
    return theirs;
}

// Keeps the line busy for seconds; "ok", "stalled", or why the line failed.
std::string stream(int seconds) {
    using clock = std::chrono::steady_clock;
    auto start = clock::now();
    auto end = start + std::chrono::seconds(seconds);
    auto heard = start, next_send = start;
    std::string pending;
    for (;;) {
        auto now = clock::now();
        if (now >= end) {
            write_all(kLineFd, "BYE\n");
            break;
        }
        if (now >= next_send) {
            if (!write_all(kLineFd, "TICK\n"))
                return std::string("stream: ") + strerror(errno);
            next_send = now + std::chrono::milliseconds(200);
        }
        pollfd p{kLineFd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        char buffer[512];
        ssize_t n = read(kLineFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0 ? "stream: eof" : std::string("stream: ") + strerror(errno);
        heard = clock::now();
        pending.append(buffer, size_t(n));
        bool bye = false;
        for (size_t at; (at = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, at);
            pending.erase(0, at + 1);
            if (line.rfind("LINE ", 0) == 0)
                write_all(kLineFd, "GOT\n"); // the other side still waits for its answer
            bye = bye || line == "BYE";
        }
        if (pending.size() > 4096)
            pending.clear();
        if (bye)
            break;
    }
    return clock::now() - heard < std::chrono::seconds(5) ? "ok" : "stalled";
}

} // namespace

int main(int argc, char **argv) {
    std::string args;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            args += ' ';
        args += argv[i];
    }
    std::string mine = env_or("VTX_GAME_LINE", "");
    if (mine.empty())
        mine = "hello from " + std::to_string(getpid());

    printf("Zarvonthelix test game: %s\n", args.c_str());
    fflush(stdout);

    bool line_open = fcntl(kLineFd, F_GETFD) != -1;
    std::string outcome = line_open ? "skipped" : "no line", theirs;
    if (line_open && strcmp(env_or("VTX_GAME_SWAP", "1"), "0") != 0)
        theirs = swap_lines(mine, atoi(env_or("VTX_GAME_WAIT", "20")), outcome);
    if (int seconds = atoi(env_or("VTX_GAME_STREAM", "0")); outcome == "ok" && seconds > 0) {
        printf("Zarvonthelix test game: streaming\n");
        fflush(stdout);
        outcome = stream(seconds);
    }

    if (FILE *record = fopen(env_or("VTX_GAME_RECORD", "vtx_game.txt"), "w")) {
        fprintf(record, "argv0=%s\nargs=%s\nterminal=%s\nline=%s\nsent=%s\nreceived=%s\n",
                argc > 0 ? argv[0] : "", args.c_str(), terminal_mode().c_str(),
                line_open ? "open" : "closed", mine.c_str(), theirs.c_str());
        fprintf(record, "outcome=%s\n", outcome.c_str());
        fclose(record);
    }
    printf("Zarvonthelix test game: %s, received \"%s\"\n", outcome.c_str(), theirs.c_str());
    fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(atoi(env_or("VTX_GAME_LINGER", "0"))));
    if (outcome != "ok" && outcome != "skipped")
        return 3;
    return atoi(env_or("VTX_GAME_EXIT", "0"));
}
