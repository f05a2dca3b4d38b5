// The main sequence on the test PC: start-up, the loop, the end, the hooks and the exit status.
#include "shell/main_sequence.h"

#include "console/keyboard.h"
#include "settings/settings.h"
#include "shell/closing_screen.h"
#include "shell/dos_hooks.h"
#include "shell_fixture.h"

#include <cstring>
#include <functional>
#include <poll.h>
#include <unistd.h>

namespace {

using shell_test::file_exists;
using shell_test::read_file;
using shell_test::ShellTest;
using shell_test::write_file;

constexpr uint64_t kSecond = 1000000;
const char kVideoFailure[] = "\nFailed initializing video display.\n\n";
const char kOldConfig[] = "modem_init=ATZ OLD\r\nmission=2\r\n# kept as it is\n";

int count_lines(const std::string &text) {
    int lines = 0;
    for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2)
        ++lines;
    return lines;
}

// Every way the program can end gives status 1.
TEST_F(ShellTest, ExitStatusIsOneOnEveryPath) {
    struct Case {
        const char *name;
        std::function<void(pc::TestPc &)> set_up;
        bool saves;
    };
    const Case cases[] = {
        {"quit at once", [](pc::TestPc &pc) { pc.press(KEY_ESC); }, true},
        {"a session, then quit",
         [](pc::TestPc &pc) {
             // The session's menu drops type-ahead, so its keys come later.
             pc.press(KEY_F10);
             pc.press_at(1 * kSecond, KEY_ESC);
             pc.press_at(2 * kSecond, KEY_ESC);
         },
         true},
        {"display refused", [](pc::TestPc &pc) { pc.set_display(50, 8); }, false},
        {"the save at exit fails",
         [](pc::TestPc &pc) {
             pc.fault(pc::FileOp::CreateTemp, 1, {pc::FileFault::Critical, 0, 0x00});
             pc.press(KEY_ESC);
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pc::TestPc pc;
        std::remove("vtxlink.cfg");
        c.set_up(pc);
        EXPECT_EQ(pc::TestPc::run_to_exit([] { vtxlink_main(); }), 1);
        EXPECT_EQ(pc.keys_left(), 0u);
        EXPECT_EQ(file_exists("vtxlink.cfg"), c.saves);
    }
}

TEST_F(ShellTest, RefusedDisplayWritesOnlyTheMessageAndKeepsTheFile) {
    struct Display {
        int columns, rows;
        bool colour;
    };
    for (Display d : {Display{50, 8, true}, Display{59, 25, true}, Display{80, 9, true}}) {
        SCOPED_TRACE(std::to_string(d.columns) + "x" + std::to_string(d.rows));
        pc::TestPc pc;
        write_file("vtxlink.cfg", kOldConfig);
        pc.set_display(d.columns, d.rows, d.colour);
        FarPtr dos_critical = dos_get_vector(0x24), dos_break = dos_get_vector(0x23);

        EXPECT_EQ(pc::TestPc::run_to_exit([] { vtxlink_main(); }), 1);

        EXPECT_EQ(pc.stdout_text(), kVideoFailure);
        EXPECT_EQ(pc.stderr_text(), "");
        EXPECT_EQ(read_file("vtxlink.cfg"), kOldConfig);
        EXPECT_TRUE(dos_get_vector(0x24) == dos_critical);
        EXPECT_TRUE(dos_get_vector(0x23) == dos_break);
        EXPECT_EQ(pc.machine().terminate_routine, nullptr);
    }
}

TEST_F(ShellTest, QuitSavesEverySettingAndPaintsTheClosingScreen) {
    pc_.press(KEY_ESC);
    EXPECT_EQ(pc::TestPc::run_to_exit([] { vtxlink_main(); }), 1);

    EXPECT_EQ(count_lines(read_file("vtxlink.cfg")), 26);
    EXPECT_EQ(pc_.stdout_text(), "");
    EXPECT_EQ(pc_.video_mode(), 3);
    for (int x = 0; x < 80; ++x) {
        EXPECT_EQ(pc_.cell(x, 0).ch, ' ') << x;
        EXPECT_EQ(pc_.cell(x, 0).attr, 0x07) << x;
    }
    for (int y = 1; y <= 23; ++y)
        for (int x = 0; x < 80; ++x) {
            ASSERT_EQ(pc_.cell(x, y).ch, closing_screen_image.cells[y - 1][x][0]) << x << "," << y;
            ASSERT_EQ(pc_.cell(x, y).attr, closing_screen_image.cells[y - 1][x][1])
                << x << "," << y;
        }
    for (int x = 0; x < 80; ++x) {
        EXPECT_EQ(pc_.cell(x, 24).ch, ' ') << x;
        EXPECT_EQ(pc_.cell(x, 24).attr, 0x07) << x;
    }
    EXPECT_EQ(pc_.cursor().x, 0);
    EXPECT_EQ(pc_.cursor().y, 24);
}

TEST_F(ShellTest, StartClearsWhiteOnBlueAndFinishHandsTheDisplayBack) {
    ASSERT_EQ(program_start(), 1);
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 80; ++x) {
            ASSERT_EQ(pc_.cell(x, y).ch, ' ');
            ASSERT_EQ(pc_.cell(x, y).attr, 0x1F);
        }
    EXPECT_EQ(pc_.cursor().x, 80); // parked off the screen
    program_finish();
    EXPECT_EQ(pc_.cursor().x, 0);
    EXPECT_EQ(pc_.cursor().y, 24);
}

TEST_F(ShellTest, StartReadsTheFileAndTheEndWritesItBack) {
    write_file("vtxlink.cfg", "modem_init=ATZ FROM FILE\r\n");
    ASSERT_EQ(program_start(), 1);
    EXPECT_STREQ(settings_table[settings_find(SETTING_MODEM_INIT)].value, "ATZ FROM FILE");
    program_finish();
    std::string saved = read_file("vtxlink.cfg");
    EXPECT_NE(saved.find("modem_init=ATZ FROM FILE\r\n"), std::string::npos);
    EXPECT_EQ(count_lines(saved), 26);
}

TEST_F(ShellTest, HooksAreInForceFromStartUntilTheEnd) {
    FarPtr dos_critical = dos_get_vector(0x24), dos_break = dos_get_vector(0x23);
    ASSERT_EQ(program_start(), 1);
    EXPECT_TRUE(dos_get_vector(0x24) == code_address(critical_error_hook));
    EXPECT_TRUE(dos_get_vector(0x23) == code_address(break_hook));
    EXPECT_TRUE(kept_critical_error_vector == dos_critical);
    EXPECT_TRUE(kept_break_vector == dos_break);
    EXPECT_TRUE(pc_.machine().interrupt_flag());

    program_finish();
    EXPECT_TRUE(dos_get_vector(0x24) == dos_critical);
    EXPECT_TRUE(dos_get_vector(0x23) == dos_break);
}

// DOS's own prompt is reached by a critical error while the file is read at start-up (the
// hooks are not in force yet), never during the save at exit.
TEST_F(ShellTest, CriticalErrorsReachDosOnlyBeforeTheHooks) {
    struct Case {
        const char *name;
        pc::FileOp op;
        unsigned prompts;
    };
    const Case cases[] = {
        {"reading at start-up", pc::FileOp::Open, 1},
        {"write-protected disk at exit", pc::FileOp::CreateTemp, 0},
        {"writing at exit", pc::FileOp::Write, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pc::TestPc pc;
        write_file("vtxlink.cfg", kOldConfig);
        pc.fault(c.op, 1, {pc::FileFault::Critical, 0, 0x00});
        pc.press(KEY_ESC);

        EXPECT_EQ(pc::TestPc::run_to_exit([] { vtxlink_main(); }), 1);

        EXPECT_EQ(pc.files().critical_prompts(), c.prompts);
        if (c.op != pc::FileOp::Open) {
            EXPECT_EQ(read_file("vtxlink.cfg"), kOldConfig);
        }
        EXPECT_EQ(pc.stdout_text(), "");
        EXPECT_NE(pc.row_text(4).find("ZARVONTHELIX"), std::string::npos)
            << "closing screen painted";
    }
}

TEST_F(ShellTest, HooksAnswerFailAndKeepTheOtherRegisters) {
    ASSERT_EQ(program_start(), 1);
    const Registers before = {0x00, 0x01, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x1234, 0x0C};
    Registers regs = before;
    pc_.machine().interrupt(0x24, regs);
    EXPECT_EQ(regs.al, 3);
    regs.al = before.al;
    EXPECT_EQ(std::memcmp(&regs, &before, sizeof regs), 0);

    regs = before;
    pc_.machine().interrupt(0x23, regs);
    EXPECT_EQ(std::memcmp(&regs, &before, sizeof regs), 0);
}

// Ctrl-C and Ctrl-Break, seen when the keyboard is tested, end the program only before the hooks.
TEST_F(ShellTest, BreakIsIgnoredWhileTheHooksAreInForce) {
    struct Case {
        const char *name;
        bool hooks;
        bool ctrl_break; // else Ctrl-C typed
        int status;      // -1: the program goes on
    };
    const Case cases[] = {
        {"Ctrl-C with the hooks", true, false, -1},
        {"Ctrl-Break with the hooks", true, true, -1},
        {"Ctrl-C before the hooks", false, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pc::TestPc pc;
        if (c.hooks) {
            ASSERT_EQ(program_start(), 1);
        }
        if (c.ctrl_break)
            pc.keyboard().note_break();
        else
            pc.press(3);
        int status = pc::TestPc::run_to_exit([] { EXPECT_EQ(key_pending(), 0); });
        EXPECT_EQ(status, c.status);
    }
}

// An end from outside (SIGTERM, SIGHUP) while the screen is up saves as a quit does; before
// the display was taken, or after the save at the end, there is nothing to keep.
TEST_F(ShellTest, AnEndFromOutsideSavesTheSettings) {
    ASSERT_EQ(program_start(), 1);
    ASSERT_NE(pc_.machine().terminate_routine, nullptr);
    std::strcpy(settings_table[settings_find(SETTING_MODEM_INIT)].value, "ATZ EDITED");
    pc_.machine().terminate_routine();
    EXPECT_NE(read_file("vtxlink.cfg").find("modem_init=ATZ EDITED\r\n"), std::string::npos);

    program_finish();
    EXPECT_EQ(pc_.machine().terminate_routine, nullptr);
}

// An end from outside while the line editor is open saves the settings as they were before
// it opened: the half-typed text is not what the user confirmed.
TEST_F(ShellTest, AnEndFromOutsideWhileATextIsEditedSavesTheConfirmedText) {
    write_file("vtxlink.cfg", "modem_init=ATZ CONFIRMED\r\n");
    pc_.press_keys({KEY_ENTER, 'X', 'Y'}); // the first row's editor, two characters typed
    pc_.press_at(10 * kSecond, KEY_ENTER); // never read: the end comes first
    pc_.machine().schedule(5 * kSecond, [] {
        pc::Machine &m = pc::machine();
        ASSERT_NE(m.terminate_routine, nullptr);
        m.terminate_routine();
        m.exit(1);
    });
    EXPECT_EQ(pc::TestPc::run_to_exit([] { vtxlink_main(); }), 1);
    std::string saved = read_file("vtxlink.cfg");
    EXPECT_NE(saved.find("modem_init=ATZ CONFIRMED\r\n"), std::string::npos) << saved;
    EXPECT_EQ(count_lines(saved), 26);
}

// A save that fails says why on standard error, which the host shows once the terminal is
// handed back; the program's own screens show nothing of it.
TEST_F(ShellTest, AFailedSaveAtTheEndSaysWhy) {
    write_file("vtxlink.cfg", kOldConfig);
    pc_.fault(pc::FileOp::Write, 1, {pc::FileFault::Short, 0}); // the disk is full
    pc_.fault(pc::FileOp::Write, 2, {pc::FileFault::Short, 0}); // for the rewrite in place too
    pc_.press(KEY_ESC);
    EXPECT_EQ(pc::TestPc::run_to_exit([] { vtxlink_main(); }), 1);
    EXPECT_EQ(read_file("vtxlink.cfg"), kOldConfig);
    EXPECT_EQ(pc_.stderr_text(),
              "vtxlink.cfg not saved: No space left on device; your changes are lost\n");
    EXPECT_EQ(pc_.stdout_text(), "");
    EXPECT_NE(pc_.row_text(4).find("ZARVONTHELIX"), std::string::npos) << "closing screen painted";
}

// A signal taken while the program starts (the host's handler only wakes a descriptor) ends it
// before the settings are loaded, or at the latest when it names what to save: nothing is.
TEST_F(ShellTest, ASignalDuringStartUpEndsItWithNothingSaved) {
    write_file("vtxlink.cfg", kOldConfig);
    int wake[2];
    ASSERT_EQ(pipe(wake), 0);
    pc_.machine().watch(wake[0], POLLIN, [](short) {
        pc::Machine &m = pc::machine();
        if (auto routine = m.terminate_routine)
            routine();
        m.exit(1);
    });
    ASSERT_EQ(write(wake[1], "T", 1), 1);
    EXPECT_EQ(pc::TestPc::run_to_exit([] { program_start(); }), 1);
    EXPECT_EQ(read_file("vtxlink.cfg"), kOldConfig);
    pc_.machine().unwatch(wake[0]);
    close(wake[0]);
    close(wake[1]);
}

} // namespace
