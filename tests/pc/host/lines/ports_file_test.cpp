/*
 * Feeds text to parse_ports, and files to read_ports_file, then compares the resulting PortsConfig
 * and the problem messages. Both functions return a config in every case and hand each problem to
 * a callback, so a test has to look at both results. What a bad line or an unreadable file leaves
 * unset keeps its default. Array index 0 stands for COM1, and the IRQ defaults are 4, 3, 4, 3.
 */
#include "pc/host/lines/ports_file.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using pc::LineKind;

struct Parsed {
    pc::PortsConfig config;
    std::vector<std::string> problems;
};

// The callback collects the messages in the order they are reported, so tests can check their
// number as well as their text.
Parsed parse(std::string_view text) {
    Parsed p;
    p.config = pc::parse_ports(text, [&](const std::string &line) { p.problems.push_back(line); });
    return p;
}

TEST(PortsFile, DefaultsWithoutSettings) {
    // Blank lines, indented comments and CR LF line ends must all pass without a message.
    for (std::string_view text : {"", "\n\n", "# nothing\n   # indented comment\r\n"}) {
        Parsed p = parse(text);
        EXPECT_TRUE(p.problems.empty());
        int irqs[4] = {4, 3, 4, 3};
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(p.config.ports[i].kind, pc::kDefaultLine);
            EXPECT_EQ(p.config.ports[i].irq, irqs[i]);
            EXPECT_EQ(p.config.ports[i].listen, "");
            EXPECT_FALSE(p.config.ports[i].telnet);
        }
        EXPECT_TRUE(p.config.phone_book.empty());
    }
}

TEST(PortsFile, GoodSettings) {
    // The input mixes what the parser must tolerate: CR LF ends, blanks around keys and values, a
    // lower-case key, a capitalised Modem, and a last line without a newline.
    Parsed p = parse("COM1=serial /dev/ttyUSB0\r\n"
                     "  COM2 =  tcp  127.0.0.1:5000  \n"
                     "com3=Modem\n"
                     "COM4=none\n"
                     "COM1.irq=7\n"
                     "COM3.listen=0.0.0.0:2400\n"
                     "COM3.telnet=1\n"
                     "COM4.listen=[::1]:2400\n"
                     "dial.555-1234 = game.example.org:2323\n"
                     "dial.(555) 99=10.0.0.2\n"
                     "dial.5551234=192.168.1.20:23\n" // the same number again: replaces
                     "COM2.irq = 2");
    // The message is built only when the check fails, so front() is never called on an empty list.
    EXPECT_TRUE(p.problems.empty()) << p.problems.front();
    auto &ports = p.config.ports;
    EXPECT_EQ(ports[0].kind, LineKind::Serial);
    EXPECT_EQ(ports[0].target, "/dev/ttyUSB0");
    EXPECT_EQ(ports[0].irq, 7);
    EXPECT_EQ(ports[1].kind, LineKind::Tcp);
    EXPECT_EQ(ports[1].target, "127.0.0.1:5000");
    EXPECT_EQ(ports[1].irq, 2);
    EXPECT_EQ(ports[2].kind, LineKind::Modem);
    EXPECT_EQ(ports[2].listen, "0.0.0.0:2400");
    EXPECT_TRUE(ports[2].telnet);
    EXPECT_EQ(ports[3].kind, LineKind::None);
    EXPECT_EQ(ports[3].listen, "[::1]:2400");
    pc::PhoneBook expected = {{"5551234", "192.168.1.20:23"}, {"(555) 99", "10.0.0.2"}};
    EXPECT_EQ(p.config.phone_book, expected);
}

// Each bad line is reported with its number and ignored; the lines around it still count.
TEST(PortsFile, BadLinesReportedAndIgnored) {
    // The cases sit on the edges of each rule: IRQs 1 and 8 just outside 2 to 7, ports 0 and 65536
    // just outside 1 to 65535. COM12 must not pass for COM1, and 04 is refused for its leading
    // zero although 4 is in range.
    struct Case {
        const char *line, *why;
    } cases[] = {
        {"COM1", "expected key=value"},
        {"COM5=modem", "unknown key"},
        {"COM0=modem", "unknown key"},
        {"COM12=modem", "unknown key"},
        {"LPT1=modem", "unknown key"},
        {"COM1.speed=9600", "unknown key"},
        {"COM1=", "no value"},
        {"COM1=fax", "expected modem, serial DEVICE, tcp HOST:PORT or none"},
        {"COM1=serial", "expected serial DEVICE"},
        {"COM1=tcp", "expected tcp HOST:PORT"},
        {"COM1=tcp example.org", "expected tcp HOST:PORT"},
        {"COM1=tcp example.org:0", "expected tcp HOST:PORT"},
        {"COM1=tcp example.org:65536", "expected tcp HOST:PORT"},
        {"COM1=tcp :23", "expected tcp HOST:PORT"},
        {"COM1=modem now", "nothing may follow modem"},
        {"COM1.irq=1", "expected an IRQ from 2 to 7"},
        {"COM1.irq=8", "expected an IRQ from 2 to 7"},
        {"COM1.irq=04", "expected an IRQ from 2 to 7"},
        {"COM1.irq=x", "expected an IRQ from 2 to 7"},
        {"COM1.listen=2400", "expected ADDRESS:PORT"},
        {"COM1.telnet=yes", "expected 0 or 1"},
        {"dial.=host:23", "no number after dial."},
        {"dial.---=host:23", "no number after dial."},
        {"dial.123=host:x", "expected HOST:PORT"},
    };
    for (auto c : cases) {
        // The bad line is the third because the blank line before it counts too. Good lines on
        // both sides show that parsing goes on.
        Parsed p = parse(std::string("COM2=modem\n\n") + c.line + "\nCOM3=none\n");
        // Must be an ASSERT, since the next check indexes problems[0].
        ASSERT_EQ(p.problems.size(), 1u) << c.line;
        EXPECT_EQ(p.problems[0],
                  std::string("vtxlink: vtxlink.ports line 3: ") + c.why + ": " + c.line);
        // COM1, the port named in many of the cases, must be left as if the line were not there.
        EXPECT_EQ(p.config.ports[0].kind, pc::kDefaultLine) << c.line;
        EXPECT_EQ(p.config.ports[0].irq, 4) << c.line;
        EXPECT_EQ(p.config.ports[1].kind, LineKind::Modem);
        EXPECT_EQ(p.config.ports[2].kind, LineKind::None);
        EXPECT_TRUE(p.config.phone_book.empty());
    }
}

// The two settings conflict only as a pair, so neither line is at fault alone and the message
// carries no line number. The tcp setting itself stays in force.
TEST(PortsFile, TelnetOnATcpLineIsAProblemInEitherOrder) {
    for (std::string_view text :
         {"COM2=tcp host:23\nCOM2.telnet=1\n", "COM2.telnet=1\nCOM2=tcp host:23\n"}) {
        Parsed p = parse(text);
        ASSERT_EQ(p.problems.size(), 1u) << text;
        EXPECT_EQ(p.problems[0], "vtxlink: vtxlink.ports: COM2.telnet=1 is for the built-in "
                                 "modem; COM2=tcp carries bytes unframed");
        EXPECT_EQ(p.config.ports[1].kind, LineKind::Tcp);
    }
    EXPECT_TRUE(parse("COM2=modem\nCOM2.telnet=1\n").problems.empty());
}

TEST(PortsFile, ReadFromTheFile) {
    std::string problems;
    // Messages pile up in one string across calls, so it has to be cleared before a step that
    // expects only its own.
    auto read = [&](const std::string &path) {
        return pc::read_ports_file(path.c_str(),
                                   [&](const std::string &line) { problems += line + "\n"; });
    };
    test_support::TempDir dir("vtx-ports-");
    std::string path = dir.file("vtxlink.ports");

    pc::PortsConfig none = read(path);
    EXPECT_EQ(none.ports[1].irq, 3);
    EXPECT_EQ(problems, "") << "no file is no problem";

    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read.
    std::ofstream(path) << "COM2=tcp 127.0.0.1:9\nbogus\n";
    pc::PortsConfig c = read(path);
    EXPECT_EQ(c.ports[1].kind, LineKind::Tcp);
    EXPECT_EQ(problems, "vtxlink: vtxlink.ports line 2: expected key=value: bogus\n");

    // 70000 bytes exceed the limit of 65536. As a single comment line the text would parse without
    // complaint, so the message can come only from the size check.
    std::ofstream(path) << std::string(70000, '#');
    problems.clear();
    c = read(path);
    EXPECT_EQ(c.ports[1].kind, pc::kDefaultLine);
    EXPECT_EQ(problems, "vtxlink: " + path + ": larger than 64 KiB, not read\n");

    problems.clear();
    c = read(dir.path()); // a directory cannot be read as a file
    EXPECT_EQ(problems, "vtxlink: " + dir.path() + ": Is a directory\n");

    // Neither a FIFO (whose open would wait for a writer) nor a device is read.
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // /dev/zero never reaches an end of file, so reading it to the end would not finish.
    for (const std::string &other : {fifo, std::string("/dev/zero")}) {
        problems.clear();
        c = read(other);
        EXPECT_EQ(c.ports[1].kind, pc::kDefaultLine);
        EXPECT_EQ(problems, "vtxlink: " + other + ": not a regular file, not read\n");
    }
}

} // namespace
