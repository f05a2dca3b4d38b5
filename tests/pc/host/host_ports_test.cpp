/*
 * Boots a whole host PC from a vtxlink.ports file in a temporary working directory and checks what
 * the file set up. The file must be written before the HostPc is constructed. One test looks at
 * the lines, IRQs and bases of the four ports, the other at the messages left on standard error
 * when the process exits.
 */
#include "pc/host/host_pc.h"
#include "pc/host/lines/line_serial.h"
#include "pc/host/lines/line_tcp.h"
#include "pc/host/modem/modem.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace {

// The host PC boots with vtxlink.ports from the current directory.
class HostPorts : public ::testing::Test {
  protected:
    test_support::TempDir dir_{"vtx-host-ports-", test_support::TempDir::Enter};
};

TEST_F(HostPorts, WiresEachPortAsTheFileSays) {
    std::ofstream("vtxlink.ports") << "COM1=serial /dev/ttyS9\n"
                                      "COM2=tcp 127.0.0.1:9\n"
                                      "COM3=modem\n"
                                      "COM3.irq=5\n";
    pc::HostPc pc;
    EXPECT_NE(dynamic_cast<pc::SerialLine *>(&pc.line(1)), nullptr);
    EXPECT_NE(dynamic_cast<pc::TcpLine *>(&pc.line(2)), nullptr);
    EXPECT_NE(dynamic_cast<pc::Modem *>(&pc.line(3)), nullptr);
    EXPECT_EQ(pc.line(4).live_descriptor(), -1);
    // COM3 alone departs from the defaults 4, 3, 4, 3, because the file gives it IRQ 5.
    int irqs[4] = {4, 3, 5, 3};
    uint16_t bases[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
    for (int n = 1; n <= 4; ++n) {
        EXPECT_EQ(pc.uart(n).irq(), irqs[n - 1]);
        EXPECT_EQ(pc.uart(n).base(), bases[n - 1]);
        EXPECT_EQ(pc.uart(n).line(), &pc.line(n));
    }
    EXPECT_EQ(pc.machine().in(0x21), pc::Pic8259::kBootMask);

    EXPECT_EQ(pc.live_line(), nullptr);
    // COM2's base 0x2F8 plus 4 is its modem control register; 0x0B sets DTR, RTS and OUT2.
    pc.machine().out(0x2FC, 0x0B);
    EXPECT_EQ(pc.live_line(), &pc.line(2)) << "the port the program raised DTR on";
    pc.machine().out(0x2FC, 0x00);
}

TEST_F(HostPorts, BadLinesAreToldAtTheEnd) {
    std::ofstream("vtxlink.ports") << "COM1=none\nCOM9=modem\nCOM2.irq=9\n";
    // The statement runs in a child process, so exit() ends that child and not the test run.
    EXPECT_EXIT(
        {
            pc::HostPc pc;
            pc.machine().exit(1);
        },
        ::testing::ExitedWithCode(1),
        "vtxlink: vtxlink.ports line 2: unknown key: COM9=modem\n"
        "vtxlink: vtxlink.ports line 3: expected an IRQ from 2 to 7: COM2.irq=9\n");
}

} // namespace
