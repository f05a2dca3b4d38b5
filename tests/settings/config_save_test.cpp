// Saving vtxlink.cfg: the 26 lines byte for byte, and a save that fails at any point leaves the
// file that was there exactly as it was.
#include "settings/config_dir.h"
#include "settings/config_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>
#include <sys/stat.h>

namespace {

using settings_test::ConfigDir;
using settings_test::current_texts;
using settings_test::dir_entries;
using settings_test::read_file;
using settings_test::set_texts;
using settings_test::text_slots;
using settings_test::Texts;
using settings_test::write_file;

using ConfigSave = ConfigDir;
using Names = std::vector<std::string>;

const std::string golden_defaults_path =
    std::string(VTX_SOURCE_DIR) + "/tests/settings/golden/defaults.cfg";

unsigned mode_of(const char *name) {
    struct stat st;
    return stat(name, &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

TEST_F(ConfigSave, DefaultsMatchTheGoldenFile) {
    std::string golden = read_file(golden_defaults_path);
    ASSERT_FALSE(golden.empty()) << golden_defaults_path;
    EXPECT_EQ(config_save(), 1);
    EXPECT_EQ(read_file("vtxlink.cfg"), golden);
    EXPECT_EQ(dir_entries(), Names{"vtxlink.cfg"});
}

TEST_F(ConfigSave, EveryTextComesBackFromTheFile) {
    Texts full = {
        {"modem_init", "  AT &F  E0=1 #x  "},
        {"modem_dial", "ATD=T"},
        {"modem_answer", ""},
        {"modem_autoanswer", std::string(42, 'A')}, // the most a command buffer holds
        {"modem_connect", "CONNECT 9600 "},
        {"modem_timeout", "12345"},
        {"mission", "Wing mode"},
        {"com_speed", "115200"},
        {"com_channel", "COM4  port 2E8  IRQ 7"},
        {"phone_number", std::string(22, '9')},
        {"phone_name_1", " Ann  Lee "},
        {"phone_number_1", "555-0100"},
        {"phone_name_2", ""},
        {"phone_number_2", "no name"},
        {"phone_name_3", "no number"},
        {"phone_number_3", ""},
        {"phone_name_8", std::string(20, 'z')},
        {"phone_number_8", "=#="},
    };
    Texts empty;
    for (auto &slot : text_slots())
        empty[slot.key] = "";
    for (const Texts *texts : {&full, &empty}) {
        settings_reset();
        set_texts(*texts);
        Texts saved = current_texts();
        std::string expected_file;
        for (auto &slot : text_slots())
            expected_file += slot.key + "=" + saved[slot.key] + "\r\n";

        ASSERT_EQ(config_save(), 1);
        EXPECT_EQ(read_file("vtxlink.cfg"), expected_file);
        settings_reset();
        EXPECT_EQ(config_load(), 1);
        EXPECT_EQ(current_texts(), saved);
    }
}

struct Fault {
    pc::FileOp op;
    unsigned nth;
    pc::FileFault fault;
};
using Faults = std::vector<Fault>;

std::string describe(const Faults &faults) {
    std::ostringstream out;
    for (const Fault &f : faults)
        out << "op " << int(f.op) << " #" << f.nth << " kind " << f.fault.kind << " errno "
            << f.fault.error << "; ";
    return out.str();
}

pc::FileFault fail_with(int error) {
    return pc::FileFault{pc::FileFault::Fail, 0, 0, error};
}

// A temporary file that cannot be made or filled (full disk, a directory the user cannot write)
// gives way to rewriting the file in place; here that fails too, at the line given, after the
// temporary file's own writes.
TEST_F(ConfigSave, AFailedSaveLeavesTheOldFileAsItWas) {
    const std::string old = "modem_init=OLD\r\n# the user's own\r\n\x01\xFF no end";
    std::vector<Faults> cases = {
        {{pc::FileOp::CreateTemp, 1, {pc::FileFault::Fail}}},
        {{pc::FileOp::Commit, 1, {pc::FileFault::Fail}}},
        {{pc::FileOp::Rename, 1, {pc::FileFault::Fail}}},
        {{pc::FileOp::CreateTemp, 1, fail_with(ENOSPC)}, {pc::FileOp::Create, 1, fail_with(EIO)}},
    };
    for (unsigned line = 1; line <= 26; ++line) {
        cases.push_back({{pc::FileOp::Write, line, {pc::FileFault::Fail}}});
        for (unsigned in_place : {1u, 14u, 26u}) {
            for (unsigned moved : {0u, 5u}) { // a full disk
                pc::FileFault full{pc::FileFault::Short, moved};
                cases.push_back(
                    {{pc::FileOp::Write, line, full}, {pc::FileOp::Write, line + in_place, full}});
            }
            cases.push_back({{pc::FileOp::Write, line, {pc::FileFault::Short, 0}},
                             {pc::FileOp::Write, line + in_place, {pc::FileFault::Fail}}});
        }
    }
    for (unsigned in_place : {1u, 14u, 26u})
        for (int error : {EACCES, ENOSPC})
            cases.push_back({{pc::FileOp::CreateTemp, 1, fail_with(error)},
                             {pc::FileOp::Write, in_place, {pc::FileFault::Short, 0}}});
    for (auto &faults : cases) {
        for (bool had_file : {true, false}) {
            SCOPED_TRACE(describe(faults) + (had_file ? "" : "no old file"));
            unlink("vtxlink.cfg");
            if (had_file)
                write_file("vtxlink.cfg", old);
            restart_file_ops();
            for (const Fault &f : faults)
                pc_.fault(f.op, f.nth, f.fault);
            EXPECT_EQ(config_save(), 0);
            EXPECT_EQ(dir_entries(), had_file ? Names{"vtxlink.cfg"} : Names{});
            if (had_file) {
                EXPECT_EQ(read_file("vtxlink.cfg"), old);
            }
        }
    }
    restart_file_ops();
    EXPECT_EQ(config_save(), 1) << "nothing of the failed saves is left in the way";
    EXPECT_EQ(read_file("vtxlink.cfg"), read_file(golden_defaults_path));
}

TEST_F(ConfigSave, NoRoomOrNoPermissionForATemporaryFileRewritesInPlace) {
    const std::vector<Faults> cases = {
        {{pc::FileOp::CreateTemp, 1, fail_with(EACCES)}},
        {{pc::FileOp::CreateTemp, 1, fail_with(ENOSPC)}},
        {{pc::FileOp::Write, 1, {pc::FileFault::Short, 0}}},
        {{pc::FileOp::Write, 26, {pc::FileFault::Short, 7}}},
        {{pc::FileOp::Commit, 1, fail_with(ENOSPC)}},
    };
    for (auto &faults : cases) {
        SCOPED_TRACE(describe(faults));
        write_file("vtxlink.cfg", "mission=Wing mode\r\n");
        ASSERT_EQ(chmod("vtxlink.cfg", 0640), 0);
        restart_file_ops();
        for (const Fault &f : faults)
            pc_.fault(f.op, f.nth, f.fault);
        EXPECT_EQ(config_save(), 1);
        EXPECT_EQ(read_file("vtxlink.cfg"), read_file(golden_defaults_path));
        EXPECT_EQ(mode_of("vtxlink.cfg"), 0640u);
        EXPECT_EQ(dir_entries(), Names{"vtxlink.cfg"});
        EXPECT_EQ(pc_.stderr_text(), "");
    }
}

int fail_answers = 0;
void answer_fail(Registers &regs) {
    ++fail_answers;
    regs.al = 3;
}

TEST_F(ConfigSave, ACriticalErrorAnsweredFailFailsTheSaveWithoutAPrompt) {
    const std::string old = "mission=Wing mode\r\n";
    dos_set_vector(0x24, code_address(answer_fail));
    const std::pair<pc::FileOp, unsigned> places[] = {
        {pc::FileOp::CreateTemp, 1}, {pc::FileOp::Write, 1},  {pc::FileOp::Write, 14},
        {pc::FileOp::Write, 26},     {pc::FileOp::Commit, 1}, {pc::FileOp::Rename, 1},
    };
    for (auto [op, nth] : places) {
        for (uint8_t code : {uint8_t(0x00), uint8_t(0x0C)}) { // write-protected, general failure
            SCOPED_TRACE(::testing::Message()
                         << "op " << int(op) << " #" << nth << " code " << int(code));
            write_file("vtxlink.cfg", old);
            restart_file_ops();
            fail_answers = 0;
            pc_.fault(op, nth, pc::FileFault{pc::FileFault::Critical, 0, code});
            EXPECT_EQ(config_save(), 0);
            EXPECT_EQ(fail_answers, 1);
            EXPECT_EQ(pc_.files().critical_prompts(), 0u);
            EXPECT_EQ(read_file("vtxlink.cfg"), old);
            EXPECT_EQ(dir_entries(), Names{"vtxlink.cfg"});
        }
    }
}

TEST_F(ConfigSave, AReadOnlyFileIsNotReplaced) {
    const std::string old = "com_speed=2400\r\n";
    write_file("vtxlink.cfg", old);
    ASSERT_EQ(chmod("vtxlink.cfg", 0444), 0);
    EXPECT_EQ(config_save(), 0);
    EXPECT_EQ(read_file("vtxlink.cfg"), old);
    EXPECT_EQ(mode_of("vtxlink.cfg"), 0444u);
    EXPECT_EQ(dir_entries(), Names{"vtxlink.cfg"});
}

TEST_F(ConfigSave, ANewFileMayBeReadAndWrittenAReplacedOneKeepsItsMode) {
    struct Case {
        mode_t umask;
        int old_mode; // -1: no file before the save
        unsigned mode;
    };
    const Case cases[] = {
        {022, -1, 0644}, {077, -1, 0600}, {0, -1, 0666}, {022, 0600, 0600}, {0, 0640, 0640},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << std::oct << "umask " << c.umask << " old " << c.old_mode);
        unlink("vtxlink.cfg");
        if (c.old_mode >= 0) {
            write_file("vtxlink.cfg", "old\r\n");
            ASSERT_EQ(chmod("vtxlink.cfg", mode_t(c.old_mode)), 0);
        }
        mode_t saved_umask = umask(c.umask);
        int result = config_save();
        umask(saved_umask);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(mode_of("vtxlink.cfg"), c.mode);
        EXPECT_EQ(read_file("vtxlink.cfg"), read_file(golden_defaults_path));
    }
}

} // namespace
