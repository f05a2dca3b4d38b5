#include "pc/escape_controls.h"
#include "pc/test/test_pc.h"

#include <gtest/gtest.h>

namespace {

TEST(EscapeControls, ControlBytesAreShownNeverSent) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain text 123 ~", "plain text 123 ~"},
        {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
        {"a\tb\rc\nd\x7f", "a\\x09b\\x0dc\\x0ad\\x7f"},
        {"caf\xc3\xa9 \xe2\x95\x90", "caf\xc3\xa9 \xe2\x95\x90"}, // UTF-8 passes
        {"\x9b"
         "31m",
         "\\x9b31m"}, // raw C1 CSI
        {"\xc2\x9b"
         "31m",
         "\\xc2\\x9b31m"},                   // C1 CSI in UTF-8
        {"\xff\xc3", "\\xff\\xc3"},          // not UTF-8
        {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"}, // overlong
        {std::string("a\0b", 3), "a\\x00b"},
    };
    for (auto &c : cases)
        EXPECT_EQ(pc::escape_controls(c.in), c.out) << c.out;
    EXPECT_EQ(pc::escape_controls("one\ntwo\n", true), "one\ntwo\n");
}

// Whatever quotes a file or a peer on standard error goes through the escape.
TEST(EscapeControls, ProblemsAndStandardErrorAreEscaped) {
    pc::TestPc pc;
    pc.machine().report("vtxlink: vtxlink.ports line 1: unknown key: \x1b]0;title\x07");
    dos_write_stderr("vtxlink.cfg: \x1b[2J\n");
    EXPECT_EQ(pc.stderr_text(), "vtxlink: vtxlink.ports line 1: unknown key: \\x1b]0;title\\x07\n"
                                "vtxlink.cfg: \\x1b[2J\n");
}

} // namespace
