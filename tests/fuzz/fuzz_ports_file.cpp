// Any bytes as vtxlink.ports: the reader must give a wiring the host can build (IRQs 2 to 7,
// a target for every serial and tcp line, dialable phone book entries), report each bad line
// as one line of bounded length that reaches the terminal without a control byte, and read the
// file as it parses the same bytes.
#include "pc/escape_controls.h"
#include "pc/host/lines/ports_file.h"

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

std::string work_file;

constexpr size_t kMostProblemLength = 200; // the prefix, the reason and 80 quoted characters

void check(const pc::PortsConfig &c, size_t input_size) {
    for (const pc::PortWiring &p : c.ports) {
        if (p.irq < 2 || p.irq > 7)
            abort();
        bool has_target = p.kind == pc::LineKind::Serial || p.kind == pc::LineKind::Tcp;
        if (has_target == p.target.empty())
            abort();
        if (p.kind == pc::LineKind::Tcp && !pc::parse_host_port(p.target, 0).valid)
            abort();
        if (!p.listen.empty() && !pc::parse_host_port(p.listen, 0).valid)
            abort();
    }
    if (c.phone_book.size() > input_size)
        abort();
    for (auto &[number, target] : c.phone_book)
        if (pc::phone_digits(number).empty() || !pc::parse_host_port(target, 23).valid)
            abort();
}

bool same(const pc::PortsConfig &a, const pc::PortsConfig &b) {
    for (size_t i = 0; i < a.ports.size(); ++i) {
        const pc::PortWiring &x = a.ports[i], &y = b.ports[i];
        if (x.kind != y.kind || x.target != y.target || x.irq != y.irq || x.listen != y.listen ||
            x.telnet != y.telnet)
            return false;
    }
    return a.phone_book == b.phone_book;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char pattern[] = "/tmp/vtxportsfuzzXXXXXX";
    if (mkdtemp(pattern) == nullptr)
        abort();
    work_file = std::string(pattern) + "/vtxlink.ports";
    static std::string dir = pattern;
    atexit([] {
        unlink(work_file.c_str());
        rmdir(dir.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    size_t problems = 0;
    auto problem = [&](const std::string &line) {
        ++problems;
        if (line.find('\n') != std::string::npos || line.size() > kMostProblemLength ||
            line.rfind("vtxlink: vtxlink.ports", 0) != 0)
            abort();
        for (unsigned char ch : pc::escape_controls(line)) // as it reaches the terminal
            if (ch < 0x20 || ch == 0x7F)
                abort();
    };
    pc::PortsConfig parsed = pc::parse_ports(text, problem);
    check(parsed, size);
    if (problems > size)
        abort();

    if (size > 64 * 1024)
        return 0; // the file reader refuses so large a file, as it should
    int fd = open(work_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, data, size) != ssize_t(size))
        abort();
    close(fd);
    size_t file_problems = 0;
    pc::PortsConfig read =
        pc::read_ports_file(work_file.c_str(), [&](const std::string &) { ++file_problems; });
    if (!same(read, parsed) || file_problems != problems)
        abort();
    return 0;
}
