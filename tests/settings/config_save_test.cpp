// Saving vtxlink.cfg: the 26 lines byte for byte, and a save that fails at any point leaves the
// file that was there exactly as it was.
#include "settings/config_dir.h"
#include "settings/config_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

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

// Found through VTX_SOURCE_DIR, not the working directory, because that is where the tests create
// their own vtxlink.cfg by a relative name.
const std::string golden_defaults_path =
    std::string(VTX_SOURCE_DIR) + "/tests/settings/golden/defaults.cfg";

// Gives the permission bits with the file type masked off. A missing file and a file of mode 0
// both give 0, and stat follows a link, so this reports the target's mode.
unsigned mode_of(const char *name) {
    struct stat st;
    return stat(name, &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

TEST_F(ConfigSave, DefaultsMatchTheGoldenFile) {
    std::string golden = read_file(golden_defaults_path);
    // Stops here with the path in the message; otherwise a golden file that came back empty would
    // show up only as a confusing mismatch with the saved text.
    ASSERT_FALSE(golden.empty()) << golden_defaults_path;
    EXPECT_EQ(config_save(), 1);
    EXPECT_EQ(read_file("vtxlink.cfg"), golden);
    // The exact listing also proves that no temporary file stays behind after a save that worked.
    EXPECT_EQ(dir_entries(), Names{"vtxlink.cfg"});
}

TEST_F(ConfigSave, EveryTextComesBackFromTheFile) {
    // Picks texts that a careless writer or parser would damage: leading, trailing and double
    // spaces, '=' and '#' inside a value, empty values, and values that fill their buffer. The 42
    // characters of modem_autoanswer plus the NUL take all 43 bytes, and the 12345 of
    // modem_timeout takes all 6.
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
    // Unlike full, which names only some of the slots, this one covers them all, so a file made up
    // entirely of bare "key=" lines is loaded too.
    Texts empty;
    for (auto &slot : text_slots())
        empty[slot.key] = "";
    for (const Texts *texts : {&full, &empty}) {
        settings_reset();
        set_texts(*texts);
        // The expectation is built from what the buffers now hold, so slots that the texts do not
        // name are checked as well.
        Texts saved = current_texts();
        std::string expected_file;
        // Lines come in the order of text_slots, with the value unquoted after the first '=' and
        // CR LF at the end. A dial command of ATD=T therefore gives "modem_dial=ATD=T", and the
        // load must split at the first '=' only.
        for (auto &slot : text_slots())
            expected_file += slot.key + "=" + saved[slot.key] + "\r\n";

        ASSERT_EQ(config_save(), 1);
        EXPECT_EQ(read_file("vtxlink.cfg"), expected_file);
        // Puts the defaults back so that the load has something to overwrite. If it skipped empty
        // values, the dial command would stay at its default ATDT and the comparison for the empty
        // texts would fail.
        settings_reset();
        EXPECT_EQ(config_load(), 1);
        EXPECT_EQ(current_texts(), saved);
    }
}

// One planned failure: call number nth of op, counted from 1, meets the given fault. Several of
// them in a row describe a save that goes wrong more than once.
struct Fault {
    pc::FileOp op;
    unsigned nth;
    pc::FileFault fault;
};
using Faults = std::vector<Fault>;

// Spells out the planned faults for the trace, since the loops below make hundreds of cases that
// could not be told apart in a failure message.
std::string describe(const Faults &faults) {
    std::ostringstream out;
    for (const Fault &f : faults)
        out << "op " << int(f.op) << " #" << f.nth << " kind " << f.fault.kind << " errno "
            << f.fault.error << "; ";
    return out.str();
}

// A failure with a chosen errno. The save treats the same failing call differently by its cause:
// EACCES or ENOSPC from CreateTemp leads to a rewrite in place, while other errors end the save.
pc::FileFault fail_with(int error) {
    return pc::FileFault{pc::FileFault::Fail, 0, 0, error};
}

// A temporary file that cannot be made or filled (full disk, a directory the user cannot write)
// gives way to rewriting the file in place; here that fails too, at the line given, after the
// temporary file's own writes.
TEST_F(ConfigSave, AFailedSaveLeavesTheOldFileAsItWas) {
    // Holds a comment, two odd bytes and a last line without its end. A save that restored the old
    // settings by parsing and writing them again would lose these, so only an untouched or
    // byte-for-byte restored file passes.
    const std::string old = "modem_init=OLD\r\n# the user's own\r\n\x01\xFF no end";
    // With the loops below this makes 4 + 26 * 10 + 6 = 270 fault plans, each run with and without
    // an old file: 540 saves.
    std::vector<Faults> cases = {
        {{pc::FileOp::CreateTemp, 1, {pc::FileFault::Fail}}},
        {{pc::FileOp::Commit, 1, {pc::FileFault::Fail}}},
        {{pc::FileOp::Rename, 1, {pc::FileFault::Fail}}},
        {{pc::FileOp::CreateTemp, 1, fail_with(ENOSPC)}, {pc::FileOp::Create, 1, fail_with(EIO)}},
    };
    // The save makes one write for each of its 26 lines, so the number of a write is also the
    // number of the line it breaks at.
    for (unsigned line = 1; line <= 26; ++line) {
        cases.push_back({{pc::FileOp::Write, line, {pc::FileFault::Fail}}});
        for (unsigned in_place : {1u, 14u, 26u}) {
            // With 0 the disk takes nothing of the line; with 5 it takes the first five bytes,
            // which leaves a torn line that has to be undone.
            for (unsigned moved : {0u, 5u}) { // a full disk
                pc::FileFault full{pc::FileFault::Short, moved};
                cases.push_back(
                    {{pc::FileOp::Write, line, full}, {pc::FileOp::Write, line + in_place, full}});
            }
            // The second fault is an outright error here, not a full disk, so undoing the rewrite
            // must not depend on why it stopped.
            cases.push_back({{pc::FileOp::Write, line, {pc::FileFault::Short, 0}},
                             {pc::FileOp::Write, line + in_place, {pc::FileFault::Fail}}});
        }
    }
    // Here the temporary file is not even made, so no writes are spent on it and the lines of the
    // rewrite in place count from 1.
    for (unsigned in_place : {1u, 14u, 26u})
        for (int error : {EACCES, ENOSPC})
            cases.push_back({{pc::FileOp::CreateTemp, 1, fail_with(error)},
                             {pc::FileOp::Write, in_place, {pc::FileFault::Short, 0}}});
    for (auto &faults : cases) {
        for (bool had_file : {true, false}) {
            SCOPED_TRACE(describe(faults) + (had_file ? "" : "no old file"));
            // Starts from a known directory, so that damage done in one case cannot hide or cause
            // a failure in the next.
            unlink("vtxlink.cfg");
            if (had_file)
                write_file("vtxlink.cfg", old);
            // Restarts the count of file operations just before the save and ahead of planning the
            // faults, so that nth refers to the calls of this save alone.
            restart_file_ops();
            for (const Fault &f : faults)
                pc_.fault(f.op, f.nth, f.fault);
            EXPECT_EQ(config_save(), 0);
            // With no old file, the directory must end up empty: neither a temporary file nor a
            // half-written vtxlink.cfg may remain.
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
    // One fault per case, so the rewrite in place that follows it goes through. The errno decides:
    // a Commit that fails with ENOSPC falls back here, while the plain Commit failure in the test
    // above ends the save.
    const std::vector<Faults> cases = {
        {{pc::FileOp::CreateTemp, 1, fail_with(EACCES)}},
        {{pc::FileOp::CreateTemp, 1, fail_with(ENOSPC)}},
        {{pc::FileOp::Write, 1, {pc::FileFault::Short, 0}}},
        {{pc::FileOp::Write, 26, {pc::FileFault::Short, 7}}},
        {{pc::FileOp::Commit, 1, fail_with(ENOSPC)}},
        {{pc::FileOp::TrueName, 1, fail_with(ENAMETOOLONG)}}, // where a link leads is not known
    };
    for (auto &faults : cases) {
        SCOPED_TRACE(describe(faults));
        write_file("vtxlink.cfg", "mission=Wing mode\r\n");
        // A mode that differs from the usual 0644 for new files, so the check below can tell a
        // kept mode from a freshly given one.
        ASSERT_EQ(chmod("vtxlink.cfg", 0640), 0);
        restart_file_ops();
        for (const Fault &f : faults)
            pc_.fault(f.op, f.nth, f.fault);
        EXPECT_EQ(config_save(), 1);
        EXPECT_EQ(read_file("vtxlink.cfg"), read_file(golden_defaults_path));
        EXPECT_EQ(mode_of("vtxlink.cfg"), 0640u);
        EXPECT_EQ(dir_entries(), Names{"vtxlink.cfg"});
        // Falling back is not worth a message, since the settings did reach the file.
        EXPECT_EQ(pc_.stderr_text(), "");
    }
}

// A global, because the interrupt handler receives only the registers and has nowhere else to keep
// its count.
int fail_answers = 0;
// Stands in as the DOS critical error handler, interrupt 24h. Returning 3 in AL means Fail: DOS
// gives up the operation and hands an error to the caller instead of asking the user.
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
            // Reset for each case, since the check below wants exactly one answer per save.
            fail_answers = 0;
            pc_.fault(op, nth, pc::FileFault{pc::FileFault::Critical, 0, code});
            // Only one call is made to fail, so a second attempt in place would have succeeded. A
            // result of 0 shows that a critical error ends the save without that fallback.
            EXPECT_EQ(config_save(), 0);
            EXPECT_EQ(fail_answers, 1);
            EXPECT_EQ(pc_.files().critical_prompts(), 0u);
            EXPECT_EQ(read_file("vtxlink.cfg"), old);
            EXPECT_EQ(dir_entries(), Names{"vtxlink.cfg"});
        }
    }
}

// Replacing a file by rename needs write permission on the directory only, so the save has to look
// at the mode of the file itself or the user's read-only mark would be lost.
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
    // New files get 0666 less the umask: 022 gives 0644 and 077 gives 0600. The last two rows
    // would come out as 0644 and 0666 if the mode were not taken over from the old file.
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
        // The umask belongs to the whole process, so it is changed for the save alone and put back
        // before any check runs.
        mode_t saved_umask = umask(c.umask);
        int result = config_save();
        umask(saved_umask);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(mode_of("vtxlink.cfg"), c.mode);
        EXPECT_EQ(read_file("vtxlink.cfg"), read_file(golden_defaults_path));
    }
}

// readlink adds no NUL, so the length must come from its result. Targets over 256 bytes would be
// cut, and a name that is not a link gives an empty string.
std::string link_target(const char *name) {
    char buffer[256];
    ssize_t n = readlink(name, buffer, sizeof buffer);
    return n < 0 ? "" : std::string(buffer, size_t(n));
}

// A vtxlink.cfg that is there but was not read whole at start-up is never replaced, and the
// save says so.
TEST_F(ConfigSave, AFileNotReadWholeIsNeverReplaced) {
    const std::string old = "mission=Wing mode\r\n";
    struct Case {
        const char *what;
        std::function<void(pc::TestPc &)> set_up;
        const char *why;
    };
    // Denies opens 1 to 26, as many as the file has lines, so that retrying the open does not help
    // the load.
    auto deny_every_open = [](pc::TestPc &pc) {
        for (unsigned n = 1; n <= 26; ++n)
            pc.files().fail(pc::FileOp::Open, n, EACCES); // as mode 0200 gives a user
    };
    const Case cases[] = {
        {"no permission to read", deny_every_open,
         "it could not be read at start-up (Permission denied)"},
        {"one read fails", [](pc::TestPc &pc) { pc.files().fail(pc::FileOp::Read, 5); },
         "it could not be read at start-up (Invalid argument)"},
        {"a FIFO",
         [](pc::TestPc &) {
             // Opening a FIFO for reading normally blocks until a writer appears, so a load that
             // did not look at the file type would hang here.
             unlink("vtxlink.cfg");
             ASSERT_EQ(mkfifo("vtxlink.cfg", 0600), 0);
         },
         "it could not be read at start-up (not a regular file)"},
        {"a link to /dev/zero",
         [](pc::TestPc &) {
             unlink("vtxlink.cfg");
             ASSERT_EQ(symlink("/dev/zero", "vtxlink.cfg"), 0);
         },
         "it could not be read at start-up (not a regular file)"},
        {"larger than 64 KiB",
         [&](pc::TestPc &) {
             // The 19 bytes of the setting come first and the filler alone reaches the limit, so
             // the file is 19 bytes too large. Although its setting lies within the part that is
             // read, the save must still refuse.
             write_file("vtxlink.cfg", old + std::string(CONFIG_READ_LIMIT, '#'));
         },
         "it is larger than 64 KiB and was read only in part"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new one for each case keeps faults and stderr text apart. It shares its name with the
        // namespace, but pc::FileOp still works because lookup before :: ignores variables.
        pc::TestPc pc;
        unlink("vtxlink.cfg");
        write_file("vtxlink.cfg", old);
        struct stat before;
        c.set_up(pc);
        // Taken after set_up, which may have put a different object in place, and with lstat so
        // that a link is recorded itself and not its target.
        ASSERT_EQ(lstat("vtxlink.cfg", &before), 0);
        settings_reset();
        config_load();
        // Restarting between load and save makes the call counts below belong to the save only.
        pc.files().restart();
        EXPECT_EQ(config_save(), 0);
        // The refusal must come before anything is created, not be a failed attempt that was
        // cleaned up.
        EXPECT_EQ(pc.files().calls(pc::FileOp::Create) + pc.files().calls(pc::FileOp::CreateTemp),
                  0u);
        struct stat after;
        ASSERT_EQ(lstat("vtxlink.cfg", &after), 0);
        // A file renamed into place would have another inode, so this catches a replacement that
        // happens to have the same mode and size.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(pc.stderr_text(),
                  std::string("vtxlink.cfg not saved: ") + c.why + "; your changes are lost\n");
    }
    unlink("vtxlink.cfg");
}

// A link is saved through: the file it points at gets the settings, the link stays, and the
// temporary file is made beside the target, not beside the link.
TEST_F(ConfigSave, ALinkIsSavedThrough) {
    ASSERT_EQ(mkdir("elsewhere", 0700), 0);
    write_file("elsewhere/settings", "mission=Wing mode\r\n");
    ASSERT_EQ(chmod("elsewhere/settings", 0640), 0);
    ASSERT_EQ(symlink("elsewhere/settings", "vtxlink.cfg"), 0);
    EXPECT_EQ(config_save(), 1);
    // Renaming the temporary file onto the link's own name would have turned the link into a plain
    // file.
    EXPECT_EQ(link_target("vtxlink.cfg"), "elsewhere/settings");
    EXPECT_EQ(read_file("elsewhere/settings"), read_file(golden_defaults_path));
    EXPECT_EQ(mode_of("elsewhere/settings"), 0640u);
    EXPECT_EQ(dir_entries(), (Names{"elsewhere", "vtxlink.cfg"}));

    // A failed rename leaves its temporary file nowhere, and the target as it was.
    restart_file_ops();
    write_file("elsewhere/settings", "old\r\n");
    pc_.fail(pc::FileOp::Rename, 1);
    EXPECT_EQ(config_save(), 0);
    EXPECT_EQ(read_file("elsewhere/settings"), "old\r\n");
    // dir_entries lists the current directory, so the look for a leftover beside the target is
    // made from inside it. The way back matters because the other names are relative.
    ASSERT_EQ(chdir("elsewhere"), 0);
    EXPECT_EQ(dir_entries(), Names{"settings"});
    ASSERT_EQ(chdir(".."), 0);
}

// Temporary files are recognisably ours, and the next save removes those a killed one left.
TEST_F(ConfigSave, TemporaryFilesLeftByAKilledSaveGoAtTheNext) {
    // The shape the cleanup has to recognise: a dot, the name of the settings file, another dot
    // and six characters.
    write_file(".vtxlink.cfg.Ab3dE9", "half");
    write_file("vtxlink.cfg", "old\r\n");
    EXPECT_EQ(config_save(), 1);
    EXPECT_EQ(dir_entries(), Names{"vtxlink.cfg"});
}

TEST_F(ConfigSave, AFailedSaveSaysWhy) {
    struct Case {
        const char *what;
        std::function<void(pc::TestPc &)> set_up;
        const char *why;
    };
    const Case cases[] = {
        {"full disk, no old file",
         [](pc::TestPc &pc) {
             // Without an old file there is nothing to rewrite in place, so this one short write
             // is enough to fail the save.
             pc.fault(pc::FileOp::Write, 3, {pc::FileFault::Short, 0});
         },
         "No space left on device"},
        {"full disk for the rewrite in place too",
         [](pc::TestPc &pc) {
             write_file("vtxlink.cfg", "old\r\n");
             pc.fault(pc::FileOp::Write, 3, {pc::FileFault::Short, 0});
             pc.fault(pc::FileOp::Write, 4, {pc::FileFault::Short, 0});
         },
         "No space left on device"},
        {"read-only file",
         [](pc::TestPc &) {
             write_file("vtxlink.cfg", "old\r\n");
             ASSERT_EQ(chmod("vtxlink.cfg", 0444), 0);
         },
         "Permission denied"},
        {"write-protected disk",
         [](pc::TestPc &pc) {
             // Critical error code 0 is DOS's write-protect error. It has to reach the user as the
             // matching system message, not as a bare code.
             pc.fault(pc::FileOp::CreateTemp, 1, {pc::FileFault::Critical, 0, 0x00});
         },
         "Read-only file system"},
        {"rename fails", [](pc::TestPc &pc) { pc.files().fail(pc::FileOp::Rename, 1, EXDEV); },
         "Invalid cross-device link"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink("vtxlink.cfg");
        pc::TestPc pc;
        // Without a handler that answers Fail, the write-protected case would end in a prompt. It
        // is installed after the case's own TestPc has been made.
        dos_set_vector(0x24, code_address(answer_fail));
        c.set_up(pc);
        EXPECT_EQ(config_save(), 0);
        EXPECT_EQ(pc.stderr_text(),
                  std::string("vtxlink.cfg not saved: ") + c.why + "; your changes are lost\n");
        unlink("vtxlink.cfg");
    }
}

} // namespace
