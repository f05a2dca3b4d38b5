/*
 * Runs one DOS game in DOSBox and brings back its exit value. run_dos_game first looks for DOSBox,
 * a display and a COM port that fits, then fills a private directory with the configuration, a
 * batch file and a small wait program. DOSBox sees that directory as drive D and the game's as
 * drive C; a relay joins its emulated serial port to the live line while the supervisor waits. The
 * batch leaves the game's value in a file on D, so the directory is removed only after the result
 * and the log have been taken from it.
 */
#include "pc/host/dosbox_game.h"

#include "pc/host/child_wait.h"
#include "pc/host/game_relay.h"
#include "pc/host/signals.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace pc {

namespace {

constexpr int kConnectLimitMs = 30000; // DOSBox connects when the game raises DTR
constexpr size_t kLogCopyLimit = 1 << 20;
constexpr size_t kConfLimit = 256 << 10; // far beyond any real dosbox.conf
constexpr const char *kLogName = "dosbox.log";
constexpr const char *kResultName = "RESULT.TXT";
constexpr const char *kKeptLogName = "vtxlink-dosbox.log";

// A DOS program that waits about a second (18 ticks of the BIOS clock at 0000:046C, halting
// between them) and exits: bytes a game wrote just before its end leave DOSBox's port before
// DOSBox closes. Source:
//   xor ax,ax / mov es,ax / mov bx,[es:46Ch]
//   w: sti / hlt / mov ax,[es:46Ch] / sub ax,bx / cmp ax,18 / jb w
//   mov ax,4C00h / int 21h
const unsigned char kWaitCom[] = {0x31, 0xc0, 0x8e, 0xc0, 0x26, 0x8b, 0x1e, 0x6c, 0x04,
                                  0xfb, 0xf4, 0x26, 0xa1, 0x6c, 0x04, 0x29, 0xd8, 0x83,
                                  0xf8, 0x12, 0x72, 0xf3, 0xb8, 0x00, 0x4c, 0xcd, 0x21};

// An empty DISPLAY or WAYLAND_DISPLAY counts as unset, while SDL_VIDEODRIVER counts as soon as it
// exists.
bool display_available() {
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char *value = getenv(name);
        if (value != nullptr && value[0] != '\0')
            return true;
    }
    return getenv("SDL_VIDEODRIVER") != nullptr; // the player chose a driver: theirs to judge
}

// A directory can pass the X_OK test too; the regular file test is what rules it out.
bool executable(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// VTX_DOSBOX or dosbox, as a shell would find the command.
bool find_dosbox(std::string &command, std::string &path) {
    const char *chosen = getenv("VTX_DOSBOX");
    command = chosen != nullptr && chosen[0] != '\0' ? chosen : "dosbox";
    if (command.find('/') != std::string::npos) {
        path = command;
        return executable(path);
    }
    const char *search = getenv("PATH");
    std::string list = search != nullptr ? search : "/usr/local/bin:/usr/bin:/bin";
    for (size_t start = 0;;) {
        size_t colon = list.find(':', start);
        // Without a further colon the count is npos and takes the rest of the list. An empty entry
        // stands for the current directory: "/bin::/opt" tries /bin, then ".", then /opt.
        std::string dir = list.substr(start, colon == std::string::npos ? colon : colon - start);
        path = (dir.empty() ? std::string(".") : dir) + "/" + command;
        if (executable(path))
            return true;
        if (colon == std::string::npos)
            return false;
        start = colon + 1;
    }
}

// "3F8,4": the COM port (1 to 4) DOSBox must emulate at that address, and its IRQ.
bool parse_channel(const char *text, int &com, int &irq) {
    if (text == nullptr)
        return false;
    char *end;
    unsigned long base = strtoul(text, &end, 16);
    if (*end != ',')
        return false;
    // The IRQ is read separately from the address and need not be the port's usual one: "3E8,5"
    // gives COM3 on IRQ 5. com is set only when the address matches, so callers must go by the
    // return value.
    irq = int(strtol(end + 1, &end, 10));
    if (*end != '\0' || irq < 2 || irq > 15)
        return false;
    static constexpr unsigned long kBases[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
    for (int n = 0; n < 4; ++n)
        if (base == kBases[n]) {
            com = n + 1;
            return true;
        }
    return false;
}

bool write_file(const std::string &path, const void *data, size_t length) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const char *p = static_cast<const char *>(data);
    bool ok = true;
    while (length > 0) {
        // write may take only part of the data, so the pointer and the length move by what it
        // took. A result of 0 counts as failure, or the loop might never end.
        ssize_t n = write(fd, p, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        length -= size_t(n);
    }
    // close stands first so that it runs even after a failed write, and its own failure makes the
    // result false as well.
    return close(fd) == 0 && ok;
}

bool write_text(const std::string &path, const std::string &text) {
    return write_file(path, text.data(), text.size());
}

std::string directory_of(const std::string &path) {
    // Links are resolved, so a link to the game leads to the directory that really holds it. If
    // that fails the path is used as given: "vtx.com" gives "." and "/vtx.com" gives "/".
    char *real = realpath(path.c_str(), nullptr);
    std::string full = real ? real : path;
    free(real);
    size_t slash = full.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : full.substr(0, slash);
}

// A listener on 127.0.0.1 at a port the kernel picks; -1 when none.
int open_listener(int &port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    // The port is still 0 from the initializer, which asks the kernel for a free one; getsockname
    // then overwrites the address with the bound one, and the port is read from there.
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

// A failed remove returns nonzero, which ends the walk and leaves the rest in place.
int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
    return remove(path);
}

void remove_tree(const std::string &dir) {
    // FTW_DEPTH visits a directory after its contents, when it can be removed as empty. FTW_PHYS
    // does not follow links, so a link goes and its target stays.
    nftw(dir.c_str(), remove_entry, 8, FTW_DEPTH | FTW_PHYS);
}

// DOSBox's log where the player finds it: the current directory, else left where it is.
std::string keep_log(const std::string &log) {
    char *cwd = getcwd(nullptr, 0);
    std::string kept = std::string(cwd ? cwd : ".") + "/" + kKeptLogName;
    free(cwd);
    // rename cannot cross file systems, and the temporary directory is often on another one; the
    // log's text is then copied instead.
    if (rename(log.c_str(), kept.c_str()) == 0)
        return kept;
    int in = open(log.c_str(), O_RDONLY | O_CLOEXEC);
    std::string text;
    char buffer[4096];
    // The limit is tested before each read, so the copy can pass it by up to one buffer.
    for (ssize_t n;
         in >= 0 && text.size() < kLogCopyLimit && (n = read(in, buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    if (in >= 0)
        close(in);
    return write_text(kept, text) ? kept : std::string();
}

// DOSBox for this run, its output into log_fd; -1 when it cannot start.
pid_t start_dosbox(const std::string &path, const std::vector<std::string> &args, int log_fd) {
    // The pointers borrow from args, which must stay unchanged until execv. Building the list
    // before the fork spares the child from allocating memory.
    std::vector<const char *> argv;
    for (auto &a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t pid = fork();
    if (pid == 0) {
        restore_default_signals();
        // Every descriptor of ours is close-on-exec: DOSBox gets only these three.
        if (null_fd >= 0)
            dup2(null_fd, 0);
        // Copies made by dup2 do not inherit close-on-exec, so they survive execv while the
        // originals close.
        dup2(log_fd, 1);
        dup2(log_fd, 2);
        execv(path.c_str(), const_cast<char *const *>(argv.data()));
        // 127 is what run_dos_game takes as a failed start. _exit skips the exit handlers and
        // stdio buffers copied from the parent.
        _exit(127);
    }
    if (null_fd >= 0)
        close(null_fd);
    return pid;
}

int read_result(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[16] = {};
    // One byte is held back so the text stays zero-terminated for strtol. Whatever follows the
    // digits is ignored; a missing, empty or out-of-range value gives -1, which 0 to 255 can never
    // be.
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return -1;
    char *end;
    long value = strtol(text, &end, 10);
    return end == text || value < 0 || value > 255 ? -1 : int(value);
}

std::string quoted(const std::string &path) {
    return "\"" + path + "\"";
}

// The player's dosbox.conf as DOSBox is to read it: all its settings, but not its [autoexec],
// whose lines DOSBox would run before ours (a player's own start of the game, an exit).
bool read_players_conf(const std::string &path, std::string &text) {
    // O_NONBLOCK keeps the open from hanging on a FIFO of that name; fstat then turns away what is
    // not a regular file.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    std::string all;
    char buffer[4096];
    for (ssize_t n;
         regular && all.size() < kConfLimit && (n = read(fd, buffer, sizeof buffer)) > 0;)
        all.append(buffer, size_t(n));
    close(fd);
    if (!regular)
        return false;
    bool in_autoexec = false;
    for (size_t start = 0; start < all.size();) {
        size_t end = all.find('\n', start);
        // The line keeps its newline, so the lines that stay can be joined as they are; a last
        // line without one is taken too.
        std::string line = all.substr(start, end == std::string::npos ? end : end + 1 - start);
        start = end == std::string::npos ? all.size() : end + 1;
        size_t first = line.find_first_not_of(" \t");
        // Each section header decides anew, in either letter case, so settings after the
        // [autoexec] section are kept again.
        if (first != std::string::npos && line[first] == '[')
            in_autoexec = strncasecmp(line.c_str() + first, "[autoexec]", 10) == 0;
        if (!in_autoexec)
            text += line;
    }
    return true;
}

} // namespace

// The game's value comes back through a file: DOSBox's own status is always 0. One IF line a
// value jumps to a label that writes it, since DOSBox's shell opens a redirection's file before
// an IF is tested.
std::string dos_run_batch(const char *const argv[]) {
    std::string game = "VTX.COM";
    // The program name in argv[0] gives way to VTX.COM. When argv[0] is null the list ends there,
    // and argv[1] must not be read.
    for (int i = 1; argv[0] != nullptr && argv[i] != nullptr; ++i)
        game += std::string(" ") + argv[i];
    std::string b = "@ECHO OFF\r\nC:\r\n" + game + "\r\n";
    // IF ERRORLEVEL n holds for n and above, so the tests must run downwards: a value of 3 fails
    // 255 to 4 and jumps to R3. A value of 0 passes every test and falls into the first ECHO,
    // which therefore has no label.
    for (int v = 255; v >= 1; --v)
        b += "IF ERRORLEVEL " + std::to_string(v) + " GOTO R" + std::to_string(v) + "\r\n";
    for (int v = 0; v <= 255; ++v) {
        if (v > 0)
            b += ":R" + std::to_string(v) + "\r\n";
        b += "ECHO " + std::to_string(v) + " >D:\\" + kResultName + "\r\nGOTO DONE\r\n";
    }
    // Every value ends up here, so the wait program always runs before EXIT closes DOSBox.
    b += ":DONE\r\nD:\\VTXWAIT.COM\r\nEXIT\r\n";
    return b;
}

// Returns the game's value, 0 to 255, or -1 when DOSBox could not be set up or started, or a value
// above 255 when it ended without a result. problem is filled in whenever the return value is not
// 0.
int run_dos_game(const DosGameRun &run, std::string &problem, int &ending_signal) {
    ending_signal = 0;
    std::string command, dosbox;
    if (!find_dosbox(command, dosbox)) {
        problem = "vtxlink: vtx.com is a DOS program and " + command +
                  " (DOSBox) was not found: install it with 'apt-get install dosbox', or name "
                  "another DOSBox command in VTX_DOSBOX";
        return -1;
    }
    if (!display_available()) {
        problem = "vtxlink: vtx.com is a DOS program and DOSBox needs a graphical display "
                  "(neither DISPLAY nor WAYLAND_DISPLAY is set): run vtxlink in a graphical "
                  "session";
        return -1;
    }
    int com = 0, irq = 0;
    if (!parse_channel(run.argv[0] ? run.argv[2] : nullptr, com, irq)) {
        problem = "vtxlink: DOSBox has no COM port at the game's channel";
        return -1;
    }

    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/vtxlink-dosbox.XXXXXX";
    // mkdtemp writes the real name over the X's in pattern, which is why dir is copied from it
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) { // mode 0700
        problem = std::string("vtxlink: no private directory for DOSBox: ") + strerror(errno);
        return -1;
    }
    const std::string dir = pattern;
    const std::string game_dir = directory_of(run.path);
    int port = 0;
    int listener = open_listener(port);

    std::string conf = "# vtxlink's additions for one game; the player's dosbox.conf came first\n"
                       "[serial]\nserial" +
                       std::to_string(com) +
                       "=nullmodem server:127.0.0.1 port:" + std::to_string(port) +
                       " transparent:1 irq:" + std::to_string(irq) +
                       " usedtr:1 rxdelay:1000\n[autoexec]\nmount c " + quoted(game_dir) +
                       "\nmount d " + quoted(dir) + "\nD:\\VTXRUN.BAT\n";
    int log_fd =
        open((dir + "/" + kLogName).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (listener < 0 || log_fd < 0 || !write_text(dir + "/vtxlink.conf", conf) ||
        !write_text(dir + "/VTXRUN.BAT", dos_run_batch(run.argv)) ||
        !write_file(dir + "/VTXWAIT.COM", kWaitCom, sizeof kWaitCom)) {
        problem = std::string("vtxlink: DOSBox could not be set up: ") + strerror(errno);
        if (listener >= 0)
            close(listener);
        if (log_fd >= 0)
            close(log_fd);
        remove_tree(dir);
        return -1;
    }

    std::vector<std::string> args{command};
    // The host's names are case-sensitive, so both spellings are tried; the first that can be read
    // and copied wins.
    for (const char *name : {"dosbox.conf", "DOSBOX.CONF"}) {
        std::string own;
        if (read_players_conf(game_dir + "/" + name, own) &&
            write_text(dir + "/player.conf", own)) {
            args.insert(args.end(), {"-conf", dir + "/player.conf"});
            break;
        }
    }
    // DOSBox lets a later -conf override an earlier one, so this file has to follow the player's
    // for its serial port to hold.
    args.insert(args.end(), {"-conf", dir + "/vtxlink.conf"});

    int result = -1;
    bool connected = false, timed_out = false;
    ChildSupervisor supervisor;
    pid_t pid = start_dosbox(dosbox, args, log_fd);
    // The child has its own copies of this descriptor, and the log is later found by name.
    close(log_fd);
    ChildEnd end;
    if (pid > 0) {
        // The limit is an absolute time on the monotonic clock. The listener is handed to the
        // relay here; this function closes it only in the branch where no child was made.
        GameRelay relay(run.live_fd, listener, true, run.telnet, monotonic_ms() + kConnectLimitMs);
        end = supervisor.wait(pid, &relay);
        connected = relay.connected();
        timed_out = relay.connect_timed_out();
        ending_signal = end.ending_signal;
        int value = read_result(dir + "/" + kResultName);
        // A value in the result file outranks DOSBox's own status, so 127 means a failed start
        // only when there is none. Without a value, death by SIGINT gives 256 and any other end
        // 512, both beyond what a game can return.
        if (WIFEXITED(end.status) && WEXITSTATUS(end.status) == 127 && value < 0)
            result = -1; // DOSBox did not start
        else if (value >= 0)
            result = value;
        else
            result = WIFSIGNALED(end.status) && WTERMSIG(end.status) == SIGINT ? 1 << 8 : 2 << 8;
    } else {
        close(listener);
    }

    if (result != 0) {
        std::string why = pid <= 0 || result == -1 ? "DOSBox did not start"
                          : result > 255 ? "the game in DOSBox gave no result (DOSBox closed)"
                                         : "the game in DOSBox returned " + std::to_string(result);
        if (timed_out)
            why += "; DOSBox never opened the game's COM" + std::to_string(com);
        else if (!connected)
            why += "; the game never opened COM" + std::to_string(com);
        // The log has to be moved or copied out before remove_tree deletes its directory.
        std::string kept = keep_log(dir + "/" + kLogName);
        problem =
            "vtxlink: " + why + (kept.empty() ? std::string() : "; DOSBox's log is in " + kept);
    }
    remove_tree(dir);
    return result;
}

} // namespace pc
