/*
 * Turns wiring text into a PortsConfig. read_ports_file loads a size-limited regular file into
 * memory and passes the text to parse_ports, which starts from default_ports and hands each
 * key=value line to apply. apply checks a value, writes it into the config and returns an error
 * text, empty when the setting is taken. A bad line costs only itself, while a file that cannot be
 * read whole leaves the plain defaults. Problems reach the caller through its callback.
 */
#include "pc/host/lines/ports_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pc {

namespace {

// Far more than any wiring file needs; a larger one is refused rather than read whole.
constexpr size_t kMaxFileSize = 64 * 1024;

// The result is a view into the caller's text, so that text must outlive it. A carriage return is
// not trimmed here: parse_ports has dropped those already.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Folds only A to Z, so the result does not depend on the locale.
bool equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

bool starts_nocase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equal_nocase(s.substr(0, prefix.size()), prefix);
}

// COMn or COMn.what: the port index 0 to 3 and the rest after the dot, or -1.
int port_of(std::string_view key, std::string_view &what) {
    // The length test comes first so that key[3] exists. "COM3.irq" gives 2 with what set to
    // "irq"; "COM12" passes this test but fails below, where key[4] is not a dot.
    if (key.size() < 4 || !starts_nocase(key, "com") || key[3] < '1' || key[3] > '4')
        return -1;
    if (key.size() == 4) {
        what = {};
        return key[3] - '1';
    }
    if (key[4] != '.')
        return -1;
    what = key.substr(5);
    return key[3] - '1';
}

// Returns an empty string when the setting is taken, else what is wrong with it.
std::string apply(PortsConfig &c, std::string_view key, std::string_view value) {
    // Refusing an empty value for every key lets the code below read value[0]; it also means that
    // no setting can be cleared by leaving its value blank.
    if (value.empty())
        return "no value";
    if (starts_nocase(key, "dial.")) {
        std::string_view number = key.substr(5);
        if (phone_digits(number).empty())
            return "no number after dial.";
        if (!parse_host_port(value, 23).valid)
            return "expected HOST:PORT";
        // Numbers match by what phone_digits makes of them, not by spelling. A repeat overwrites
        // the entry in place, spelling included, so the book holds no two entries for one number.
        for (auto &entry : c.phone_book)
            if (phone_digits(entry.first) == phone_digits(number)) {
                entry = {std::string(number), std::string(value)};
                return {};
            }
        c.phone_book.emplace_back(std::string(number), std::string(value));
        return {};
    }
    std::string_view what;
    int n = port_of(key, what);
    if (n < 0)
        return "unknown key";
    // Each branch below checks before it writes to p, so a refused value leaves the port's earlier
    // setting intact.
    PortWiring &p = c.ports[size_t(n)];
    if (what.empty()) {
        // "serial /dev/ttyS0" has its blank at 6: kind is "serial", rest "/dev/ttyS0". With no
        // blank, kind is the whole value, and rest must be set apart because substr(npos) would
        // throw.
        size_t blank = value.find_first_of(" \t");
        std::string_view kind = value.substr(0, blank);
        std::string_view rest =
            blank == std::string_view::npos ? std::string_view{} : trim(value.substr(blank));
        if (equal_nocase(kind, "modem") || equal_nocase(kind, "none")) {
            if (!rest.empty())
                return "nothing may follow " + std::string(kind);
            p.kind = equal_nocase(kind, "modem") ? LineKind::Modem : LineKind::None;
            // Drops the target that an earlier serial or tcp line for this port may have left.
            p.target.clear();
        } else if (equal_nocase(kind, "serial")) {
            if (rest.empty())
                return "expected serial DEVICE";
            p.kind = LineKind::Serial;
            p.target = std::string(rest);
        } else if (equal_nocase(kind, "tcp")) {
            if (!parse_host_port(rest, 0).valid)
                return "expected tcp HOST:PORT";
            p.kind = LineKind::Tcp;
            p.target = std::string(rest);
        } else {
            return "expected modem, serial DEVICE, tcp HOST:PORT or none";
        }
        return {};
    }
    if (equal_nocase(what, "irq")) {
        // One character only, so "10" is refused and the digit converts by subtraction.
        if (value.size() != 1 || value[0] < '2' || value[0] > '7')
            return "expected an IRQ from 2 to 7";
        p.irq = value[0] - '0';
        return {};
    }
    if (equal_nocase(what, "listen")) {
        if (!parse_host_port(value, 0).valid)
            return "expected ADDRESS:PORT";
        p.listen = std::string(value);
        return {};
    }
    if (equal_nocase(what, "telnet")) {
        if (value != "0" && value != "1")
            return "expected 0 or 1";
        p.telnet = value == "1";
        return {};
    }
    return "unknown key";
}

} // namespace

PortsConfig default_ports() {
    PortsConfig c;
    static constexpr int kIrqs[4] = {4, 3, 4, 3};
    // Needed for COM2 and COM4, as PortWiring itself starts every port at IRQ 4.
    for (size_t i = 0; i < 4; ++i)
        c.ports[i].irq = kIrqs[i];
    return c;
}

PortsConfig parse_ports(std::string_view text,
                        const std::function<void(const std::string &)> &problem) {
    PortsConfig c = default_ports();
    int number = 0;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Blank and comment lines count too, so the reported number matches the one an editor
        // shows.
        ++number;
        // l and the views cut from it point into this string, so it has to live until the line is
        // done.
        std::string cleaned;
        for (char ch : line)
            if (ch != '\r')
                cleaned += ch;
        std::string_view l = trim(cleaned);
        // A # counts only at the start of a line; after a value it is part of the value.
        if (l.empty() || l[0] == '#')
            continue;
        // Splits at the first =, so any later one stays in the value.
        size_t eq = l.find('=');
        std::string why;
        if (eq == std::string_view::npos)
            why = "expected key=value";
        else
            why = apply(c, trim(l.substr(0, eq)), trim(l.substr(eq + 1)));
        if (!why.empty())
            problem("vtxlink: vtxlink.ports line " + std::to_string(number) + ": " + why + ": " +
                    std::string(l.substr(0, 80)));
    }
    // Only the built-in modem frames its calls; a tcp line carries bytes as they are.
    for (size_t i = 0; i < 4; ++i)
        if (c.ports[i].kind == LineKind::Tcp && c.ports[i].telnet)
            problem("vtxlink: vtxlink.ports: COM" + std::to_string(i + 1) +
                    ".telnet=1 is for the built-in modem; COM" + std::to_string(i + 1) +
                    "=tcp carries bytes unframed");
    // The telnet check ran on the finished config, so the order of the lines does not matter. It
    // only reports: the telnet flag stays set.
    return c;
}

PortsConfig read_ports_file(const char *path,
                            const std::function<void(const std::string &)> &report) {
    // Without blocking, and only a regular file: a FIFO would wait for a writer for ever.
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            report(std::string("vtxlink: ") + path + ": " + std::strerror(errno));
        return default_ports();
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        bool dir = S_ISDIR(st.st_mode);
        report(std::string("vtxlink: ") + path + ": " +
               (dir ? std::strerror(EISDIR) : "not a regular file, not read"));
        ::close(fd);
        return default_ports();
    }
    std::string text;
    char buffer[4096];
    bool too_big = false;
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Reported before close(), which may change errno.
            report(std::string("vtxlink: ") + path + ": " + std::strerror(errno));
            ::close(fd);
            return default_ports();
        }
        if (n == 0)
            break;
        // Tested before appending, so text never exceeds the limit: exactly 65536 bytes pass, one
        // more sets too_big.
        if (text.size() + size_t(n) > kMaxFileSize) {
            too_big = true;
            break;
        }
        text.append(buffer, size_t(n));
    }
    ::close(fd);
    // Refused whole, since parsing the part already read could apply a setting cut off in the
    // middle.
    if (too_big) {
        report(std::string("vtxlink: ") + path + ": larger than 64 KiB, not read");
        return default_ports();
    }
    return parse_ports(text, report);
}

} // namespace pc
