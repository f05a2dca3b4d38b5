/*
 * Drives SerialLine through the registers of an emulated UART and checks what comes out: bytes at
 * the far end of a pty pair, calls on a TtyControl, MSR and LSR bits, and messages on standard
 * error. Raising DTR in MCR opens the device and dropping it closes it, so the order of format and
 * MCR writes matters in each test. Tests on SerialLineOnPty need socat and are skipped without it,
 * while those on SerialLineFixture use a FIFO or a missing path. A RecordingTty stands in where
 * modem lines or break must be observed.
 */
#include "pc/host/lines/line_serial.h"
#include "pc/test/test_pc.h"
#include "pc/uart_harness.h"
#include "pty_pair.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>

namespace {

using pc::SerialLine;
using pc::Uart8250;

// Records the calls a pty cannot show; the format still goes to the real device.
class RecordingTty : public pc::TtyControl {
  public:
    std::vector<std::string> calls;
    pc::ModemStatus status;
    // False makes get_modem_status report that the device has no modem lines, as with a pty or
    // FIFO.
    bool has_lines = true;
    // True claims the requested speed was set without touching the device; a FIFO has no termios,
    // so the real call could not succeed on it.
    bool fake_format = false;

    unsigned set_format(int fd, unsigned speed, uint8_t lcr) override {
        calls.push_back("format " + std::to_string(speed) + " " + std::to_string(lcr));
        return fake_format ? speed : pc::kernel_tty().set_format(fd, speed, lcr);
    }
    bool set_modem_control(int, bool dtr, bool rts) override {
        calls.push_back("control " + std::to_string(dtr) + " " + std::to_string(rts));
        return true;
    }
    bool get_modem_status(int, pc::ModemStatus &s) override {
        s = status;
        return has_lines;
    }
    bool set_break(int, bool on) override {
        calls.push_back("break " + std::to_string(on));
        return true;
    }
    void discard_output(int) override {}
};

class SerialLineFixture : public ::testing::Test {
  protected:
    // Members are destroyed in reverse order, so this must stay declared above pc_, which is
    // handed the lines.
    RecordingTty tty_; // outlives the lines that use it
    pc::TestPc pc_;
    pc::Machine &m_ = pc_.machine();
    UartHarness com1_{pc_, 1}, com2_{pc_, 2};

    SerialLine *wire(int n, const std::string &device, pc::TtyControl &tty = pc::kernel_tty()) {
        auto line = std::make_unique<SerialLine>(m_, "COM" + std::to_string(n), device, tty);
        // Taken before the move, because line no longer holds the object afterwards. The pointer
        // is for inspection and must not be deleted by the test.
        SerialLine *p = line.get();
        pc_.attach_line(n, std::move(line));
        return p;
    }
    UartHarness &com(int n) { return n == 1 ? com1_ : com2_; }
    void out(int n, uint16_t reg, uint8_t v) { com(n).out(reg, v); }
    uint8_t in(int n, uint16_t reg) { return com(n).in(reg); }
    void set_line(int n, uint16_t divisor, uint8_t lcr) { com(n).set_line(divisor, lcr); }
    bool pump(const std::function<bool()> &done) { return com1_.pump(done); }
};

class SerialLineOnPty : public SerialLineFixture {
  protected:
    PtyPair pair_;
    int far_ = -1;

    void SetUp() override {
        if (!pair_.ok())
            GTEST_SKIP() << "socat could not make a pty pair";
        // O_NONBLOCK lets far_read poll inside the pump without stalling the emulated machine, and
        // O_NOCTTY keeps the pty from becoming the test's controlling terminal.
        far_ = open(pair_.second().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(far_, 0);
        termios t;
        tcgetattr(far_, &t);
        // Without raw mode the terminal layer would echo input and act on bytes such as CR, LF and
        // Ctrl-C, which every_byte() contains.
        cfmakeraw(&t);
        tcsetattr(far_, TCSANOW, &t);
    }
    // Also runs after a skipped or failed SetUp, when far_ is still -1.
    void TearDown() override {
        if (far_ >= 0)
            close(far_);
    }
    // Runs the machine until count bytes have arrived. If the pump gives up first, the shorter
    // text is returned and the caller's comparison fails.
    std::string far_read(size_t count) {
        std::string text;
        pump([&] {
            char buf[512];
            ssize_t n = read(far_, buf, sizeof buf);
            if (n > 0)
                text.append(buf, size_t(n));
            return text.size() >= count;
        });
        return text;
    }
};

// All 256 values, so the data includes XON and XOFF, NUL, and 0xFF, the byte that PARMRK doubles
// on input.
std::string every_byte() {
    std::string s;
    for (int i = 0; i < 256; ++i)
        s += char(i);
    return s;
}

TEST_F(SerialLineOnPty, CarriesBytesBothWaysWithTheSpeedReadBack) {
    SerialLine *line = wire(1, pair_.first());
    struct Case {
        uint16_t divisor;
        unsigned speed;
    } cases[] = {{12, 9600}, {1, 115200}};
    for (auto c : cases) {
        set_line(1, c.divisor, 0x03);
        EXPECT_FALSE(line->is_open()) << "nothing opened before DTR";
        // 0x0B is DTR, RTS and OUT2.
        out(1, Uart8250::MCR, 0x0B);
        ASSERT_TRUE(line->is_open()) << pc_.stderr_text();
        EXPECT_EQ(line->speed(), c.speed);
        termios t;
        ASSERT_EQ(tcgetattr(line->live_descriptor(), &t), 0);
        EXPECT_EQ(cfgetospeed(&t), c.speed == 9600 ? B9600 : B115200);
        // 0xB0 selects DCD (0x80), DSR (0x20) and CTS (0x10); the low change bits are left out.
        EXPECT_EQ(in(1, Uart8250::MSR) & 0xB0, 0xB0) << "a pty has no modem lines: always ready";

        std::string data = every_byte();
        ASSERT_TRUE(com1_.send(data));
        EXPECT_EQ(far_read(data.size()), data) << c.speed;

        com1_.got.clear();
        ASSERT_EQ(write(far_, data.data(), data.size()), ssize_t(data.size()));
        EXPECT_TRUE(com1_.receive(data.size()));
        EXPECT_EQ(com1_.got, data) << c.speed;
        EXPECT_EQ(pc_.uart(1).overruns(), 0u);

        // Closing here also gives the next case its closed starting state.
        out(1, Uart8250::MCR, 0x00);
        EXPECT_FALSE(line->is_open()) << "DTR down lets go of the device";
        EXPECT_EQ(in(1, Uart8250::MSR) & 0xB0, 0x00);
    }
    EXPECT_EQ(pc_.stderr_text(), "");
}

TEST(SerialFormat, LcrToTermiosFlags) {
    struct Case {
        uint8_t lcr;
        tcflag_t cflag;
    } cases[] = {
        {0x03, CS8},
        {0x1A, CS7 | PARENB},
        {0x0F, CS8 | CSTOPB | PARENB | PARODD},
        {0x2B, CS8 | PARENB | PARODD | CMSPAR}, // mark
        {0x3B, CS8 | PARENB | CMSPAR},          // space
        {0x00, CS5},
        {0x05, CS6 | CSTOPB},
        {0x33, CS8}, // stick and even without parity enable: no parity
    };
    // Bits 0-1 hold the word length less 5, bit 2 a second stop bit, bit 3 parity enable, bit 4
    // even, bit 5 stick. So 0x1A is 7 bits with even parity: CS7 | PARENB.
    for (auto c : cases)
        EXPECT_EQ(pc::format_cflag(c.lcr), c.cflag) << int(c.lcr);
}

// A pty keeps its own word length and parity (always 8 bits, none); the rest is ours.
TEST_F(SerialLineOnPty, RawModeAndAnySpeedReachTheDevice) {
    SerialLine *line = wire(1, pair_.first());
    out(1, Uart8250::MCR, 0x0B);
    ASSERT_TRUE(line->is_open());
    // Changed while the device is open, so the new format must reach it at once. Divisor 3 gives
    // 38400, and 0x2F asks for 8 bits, two stop bits and mark parity.
    set_line(1, 3, 0x2F);
    termios t;
    ASSERT_EQ(tcgetattr(line->live_descriptor(), &t), 0);
    EXPECT_EQ(t.c_cflag & (CSTOPB | PARODD | CMSPAR | CLOCAL | HUPCL | CREAD),
              tcflag_t(CSTOPB | PARODD | CMSPAR | CLOCAL | HUPCL | CREAD));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(
        t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | IGNBRK | BRKINT | IGNPAR), 0u);
    // PARMRK with INPCK makes the kernel mark bad bytes and breaks in the input stream, which is
    // how they can be told from data.
    EXPECT_EQ(t.c_iflag & (PARMRK | INPCK), tcflag_t(PARMRK | INPCK));
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(cfgetospeed(&t), B38400);
    EXPECT_EQ(line->speed(), 38400u);
    set_line(1, 7, 0x03); // 16457 bit/s: no B-constant, the kernel takes it all the same
    EXPECT_EQ(line->speed(), 16457u);
    EXPECT_EQ(pc_.stderr_text(), "");
}

TEST_F(SerialLineOnPty, LockedAgainstASecondProgram) {
    SerialLine *first = wire(1, pair_.first());
    SerialLine *second = wire(2, pair_.first());
    out(1, Uart8250::MCR, 0x0B);
    ASSERT_TRUE(first->is_open());

    pid_t child = fork();
    if (child == 0) {
        // A flock belongs to the open file description. The child's inherited descriptor shares
        // the lock, so it needs an open of its own to meet the conflict.
        int fd = open(pair_.first().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        // Status 0 needs all three: the open worked, the lock was refused, and the reason was
        // EWOULDBLOCK. _exit keeps the child from running the parent's exit handlers.
        _exit(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 0 : 1);
    }
    int status = -1;
    // Waiting also ensures that the child's inherited copy of the locked descriptor is gone before
    // the first line lets go below.
    waitpid(child, &status, 0);
    EXPECT_EQ(status, 0) << "another process cannot take the lock";

    // Two full DTR cycles, each a fresh attempt to open, must leave a single message.
    for (int i = 0; i < 2; ++i) {
        out(2, Uart8250::MCR, 0x0B);
        EXPECT_FALSE(second->is_open());
        EXPECT_EQ(in(2, Uart8250::MSR) & 0xB0, 0x00);
        out(2, Uart8250::MCR, 0x00);
    }
    EXPECT_EQ(pc_.stderr_text(),
              "vtxlink: COM2: " + pair_.first() + " is in use by another program\n")
        << "reported once";

    out(1, Uart8250::MCR, 0x00);
    out(2, Uart8250::MCR, 0x0B);
    EXPECT_TRUE(second->is_open()) << "free again once the first let go";
}

TEST_F(SerialLineOnPty, ADeviceThatGoesAwayDropsDcdAndDsrAndIsReported) {
    SerialLine *line = wire(1, pair_.first());
    out(1, Uart8250::MCR, 0x0B);
    ASSERT_TRUE(line->is_open());
    in(1, Uart8250::MSR);
    close(far_);
    // Keeps TearDown from closing the same descriptor number twice.
    far_ = -1;
    pair_.stop();
    EXPECT_TRUE(pump([&] { return !line->is_open(); }));
    EXPECT_EQ(in(1, Uart8250::MSR) & 0xA0, 0x00);
    // rfind with position 0 is a prefix test; the reason that follows the device name is left
    // open.
    EXPECT_EQ(pc_.stderr_text().rfind("vtxlink: COM1: " + pair_.first() + " ", 0), 0u)
        << pc_.stderr_text();
}

TEST_F(SerialLineFixture, AMissingDeviceIsReported) {
    SerialLine *line = wire(1, "/dev/no-such-serial-device");
    out(1, Uart8250::MCR, 0x0B);
    EXPECT_FALSE(line->is_open());
    EXPECT_EQ(pc_.stderr_text(), "vtxlink: COM1: cannot open /dev/no-such-serial-device: No "
                                 "such file or directory\n");
}

TEST_F(SerialLineOnPty, ModemLinesAndBreakFollowTheUart) {
    RecordingTty &tty = tty_;
    tty.status = {.cts = true, .dsr = true};
    SerialLine *line = wire(1, pair_.first(), tty);
    set_line(1, 12, 0x03);
    out(1, Uart8250::MCR, 0x0B);
    ASSERT_TRUE(line->is_open());
    // CTS and DSR are up (0x30) and both changed since the last read (0x03). Reading MSR clears
    // the change bits.
    EXPECT_EQ(in(1, Uart8250::MSR), 0x33);
    out(1, Uart8250::MCR, 0x09); // RTS off
    out(1, Uart8250::LCR, 0x43); // break on
    out(1, Uart8250::LCR, 0x03);
    set_line(1, 48, 0x03); // 2400: the termios change is followed by DTR and RTS again
    tty.status = {.cts = true, .dsr = true, .dcd = true, .ri = true};
    pc_.advance_us(100000);
    // 0xF0 is all four lines up, and 0x08 says DCD changed. RI starting sets no change bit; only
    // its end does.
    EXPECT_EQ(in(1, Uart8250::MSR), 0xF8) << "status lines are read while the device is open";
    tty.status = {.cts = true, .dsr = true, .dcd = true};
    pc_.advance_us(100000);
    // DCD, DSR and CTS stay up (0xB0), and 0x04 marks the trailing edge of RI.
    EXPECT_EQ(in(1, Uart8250::MSR), 0xB4) << "ring ended";
    out(1, Uart8250::MCR, 0x00);
    EXPECT_FALSE(line->is_open());
    // All lines read low, with change bits for CTS, DSR and DCD: 0x01 + 0x02 + 0x08 = 0x0B.
    EXPECT_EQ(in(1, Uart8250::MSR), 0x0B);
    // The order matters: each format call is followed by the current DTR and RTS. The second shows
    // "control 1 0" because RTS was dropped before the speed change.
    std::vector<std::string> expected = {
        "format 9600 3", "control 1 1",   "control 1 0", "break 1",
        "break 0",       "format 2400 3", "control 1 0", "control 0 0",
    };
    EXPECT_EQ(tty.calls, expected);
    EXPECT_EQ(m_.next_event_us(), UINT64_MAX) << "no status reads once the device is closed";

    tty.calls.clear();
    out(1, Uart8250::LCR, 0x43); // break set while closed: applied at the open
    out(1, Uart8250::MCR, 0x03);
    // The format keeps divisor 48 from before the close, and its LCR is 3, without the break bit,
    // which gets a call of its own.
    expected = {"format 2400 3", "control 1 1", "break 1"};
    EXPECT_EQ(tty.calls, expected);
}

// A FIFO stands in for a device whose input carries PARMRK marks, split across reads.
TEST_F(SerialLineFixture, MarkedConditionsBecomeLineStatus) {
    test_support::TempDir dir("vtx-serial-");
    std::string path = dir.file("fifo");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    RecordingTty &tty = tty_;
    tty.has_lines = false;
    tty.fake_format = true;
    SerialLine *line = wire(1, path, tty);
    set_line(1, 1, 0x03);
    out(1, Uart8250::MCR, 0x0B);
    ASSERT_TRUE(line->is_open());
    // A non-blocking open of a FIFO for writing fails with ENXIO when it has no reader, so the
    // line must be open first.
    int w = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(w, 0);

    struct Piece {
        const char *bytes;
        size_t size;
    } pieces[] = {{"a\377\377b\377", 5}, {"\0\0c\377\0", 5}, {"d", 1}};
    std::vector<std::pair<uint8_t, uint8_t>> seen; // RBR, LSR error bits
    for (auto p : pieces) {
        ASSERT_EQ(write(w, p.bytes, p.size), ssize_t(p.size));
        m_.poll_descriptors(100000);
        for (int i = 0; i < 8; ++i) {
            // One character of 10 bits at 115200 bit/s takes about 86.8 us, so each round lets at
            // most about one byte in.
            pc_.advance_us(87);
            // Read once and kept, because reading LSR clears its error bits. 0x1E covers overrun,
            // parity, framing and break.
            uint8_t lsr = in(1, Uart8250::LSR);
            if (lsr & Uart8250::LSR_DR)
                seen.push_back({in(1, Uart8250::RBR), uint8_t(lsr & 0x1E)});
        }
    }
    std::vector<std::pair<uint8_t, uint8_t>> expected = {
        {'a', 0}, {0xFF, 0}, {'b', 0}, {0, Uart8250::LSR_BI}, {'c', 0}, {'d', Uart8250::LSR_FE}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(pc_.uart(1).overruns(), 0u);

    set_line(1, 1, 0x1B); // with parity on, a marked byte is a parity error
    ASSERT_EQ(write(w, "\377\0e", 3), 3);
    m_.poll_descriptors(100000);
    pc_.advance_us(200);
    EXPECT_EQ(in(1, Uart8250::LSR) & 0x1E, Uart8250::LSR_PE);
    EXPECT_EQ(in(1, Uart8250::RBR), 'e');

    close(w);
    out(1, Uart8250::MCR, 0x00);
}

} // namespace
