// The modem's command mode, typed through COM1's UART byte by byte.
#include "pc/host/modem/modem_test_rig.h"

#include <gtest/gtest.h>

namespace pc::modem_test {
namespace {

// The worded results with the usual CR in S3; V0, Q1 or another S3 changes them.
const std::string OK = "\r\nOK\r\n", ERR = "\r\nERROR\r\n";

// One modem with its echo still on, so an expected answer starts with the typed line until a test
// sends E0. The rig is declared first because the reference is initialized from it.
class ModemCommand : public ::testing::Test {
  protected:
    ModemRig rig;
    Modem &modem = rig.add_modem(1);
};

TEST_F(ModemCommand, DefaultInitializationEchoesAndAnswersOk) {
    EXPECT_EQ(rig.command(1, "ATS0=0 Q0 V1"), "ATS0=0 Q0 V1\r" + OK);
    EXPECT_EQ(modem.settings().s[S_RINGS_TO_ANSWER], 0);
}

// The cases share one modem and run in order, so settings carry over from row to row: S7=30 is
// read back by the next row, and the last row reads the 40 left by the failing line before it.
// Adding or moving rows can change later answers.
TEST_F(ModemCommand, EveryCommandOfTheSetAndErrorForOthers) {
    ASSERT_EQ(rig.command(1, "ATE0"), "ATE0\r" + OK);
    struct Case {
        const char *line, *answer;
    } cases[] = {
        {"AT", "\r\nOK\r\n"},
        {"at", "\r\nOK\r\n"},
        {"ATE0", "\r\nOK\r\n"},
        {"ATH", "\r\nOK\r\n"},
        {"ATH0", "\r\nOK\r\n"},
        {"ATH1", "\r\nOK\r\n"},
        {"ATI", "\r\nvtxlink modem\r\n\r\nOK\r\n"},
        {"ATI0", "\r\nvtxlink modem\r\n\r\nOK\r\n"},
        {"ATL2M0", "\r\nOK\r\n"},
        {"ATQ0", "\r\nOK\r\n"},
        {"ATV1", "\r\nOK\r\n"},
        {"ATX3", "\r\nOK\r\n"},
        {"ATZ E0", "\r\nOK\r\n"}, // Z brings the stored E1 back
        {"AT&C0&C1&D0&D3&K0&K3", "\r\nOK\r\n"},
        {"AT&F E0 &W", "\r\nOK\r\n"},
        {"ATS7=30", "\r\nOK\r\n"},
        {"ATS7?", "\r\n030\r\n\r\nOK\r\n"},
        {"AT S 1 2 = 2 5  S12?", "\r\n025\r\n\r\nOK\r\n"}, // blanks anywhere
        {"ATS2?S3?", "\r\n043\r\n\r\n013\r\n\r\nOK\r\n"},
        {"ATS27=1", "\r\nOK\r\n"},
        {"ATS28=1", "\r\nERROR\r\n"}, // no such register
        {"ATS28?", "\r\nERROR\r\n"},
        {"ATS7=256", "\r\nERROR\r\n"},
        {"ATS", "\r\nERROR\r\n"},
        {"ATE2", "\r\nERROR\r\n"},
        {"ATX5", "\r\nERROR\r\n"},
        {"AT&D4", "\r\nERROR\r\n"},
        {"ATY", "\r\nERROR\r\n"},
        {"AT&Q", "\r\nERROR\r\n"},
        {"AT&", "\r\nERROR\r\n"},
        {"ATO", "\r\nERROR\r\n"}, // no call to go back to
        {"ATD", "\r\nERROR\r\n"}, // no number
        {"ATS7=40Y", "\r\nERROR\r\n"},
        {"ATS7?", "\r\n040\r\n\r\nOK\r\n"}, // what came before the error was done
    };
    for (const Case &c : cases)
        EXPECT_EQ(rig.command(1, c.line), c.answer) << c.line;
}

// A new setting already shapes the result of the line that makes it: ATV0 is answered with a
// digit, and ATQ1 with nothing. Q1 silences errors as well.
TEST_F(ModemCommand, ResultsInWordsInDigitsOrNone) {
    EXPECT_EQ(rig.command(1, "ATV0"), "ATV0\r0\r");
    EXPECT_EQ(rig.command(1, "ATY"), "ATY\r4\r");
    EXPECT_EQ(rig.command(1, "ATQ1"), "ATQ1\r");
    EXPECT_EQ(rig.command(1, "ATY"), "ATY\r");
    EXPECT_EQ(rig.command(1, "ATQ0V1E0"), "ATQ0V1E0\r" + OK);
    EXPECT_EQ(rig.command(1, "AT"), OK); // E0: no echo
}

TEST_F(ModemCommand, InputBeforeAtIsIgnored) {
    rig.command(1, "ATE0");
    // The literal is split because A is a hex digit and would otherwise become part of \x7f. The
    // doubled A shows that a second A can still begin the AT.
    EXPECT_EQ(rig.command(1, "+++\x1bxyz\x7f"
                             "AATS7=9"),
              OK);
    // A single OK: the garbage line gets no result of its own, and lower case works after it.
    EXPECT_EQ(rig.command(1, "garbage\r\nat&k3"), OK);
    EXPECT_EQ(modem.settings().s[S_CARRIER_WAIT], 9);
    EXPECT_EQ(modem.settings().flow, 3);
}

TEST_F(ModemCommand, RepeatEditAndOverlongLines) {
    rig.command(1, "ATE0");
    // The 9 is erased and 1 typed in its place, so 39 becomes 31.
    EXPECT_EQ(rig.command(1, "ATS7=39\b1 S7?"), "\r\n031\r\n" + OK); // BS takes the 9 back
    rig.type(1, "A/");                                               // runs at once, no CR
    rig.run_for(100000);
    EXPECT_EQ(rig.take(1), "\r\n031\r\n" + OK);
    // A line too long for the modem gives one ERROR, not one result per letter.
    EXPECT_EQ(rig.command(1, "AT" + std::string(200, 'E')), ERR);
    // S3 holds the line-end character, and 64 is '@'. The result of this very line already uses it
    // in place of CR.
    EXPECT_EQ(rig.command(1, "ATS3=64"), "@\nOK@\n"); // lines and results end with '@' now
    // Typed with its own '@', since the CR that command() sends would not end the line now.
    rig.type(1, "ATS3=13@");
    rig.run_for(100000);
    EXPECT_EQ(rig.take(1), OK);
}

TEST_F(ModemCommand, StoredProfileFactorySettingsAndReset) {
    rig.command(1, "ATE0");
    // &W comes last on the line so that it stores S7=20 and V0, along with the E0 set before.
    EXPECT_EQ(rig.command(1, "ATS7=20 V0&W"), "0\r");
    EXPECT_EQ(rig.command(1, "ATS7=40V1"), OK);
    EXPECT_EQ(rig.command(1, "ATZ"), "0\r"); // back to V0 and S7=20
    // With V0 the register's text loses its leading line end but keeps the one after it.
    EXPECT_EQ(rig.command(1, "ATS7?"), "020\r\n0\r");
    EXPECT_EQ(rig.command(1, "AT&F"), OK); // the factory settings: V1 and E1 again
    EXPECT_EQ(rig.command(1, "AT"), "AT\r" + OK);
}

} // namespace
} // namespace pc::modem_test
