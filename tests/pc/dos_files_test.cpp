/*
 * Exercises the emulated DOS file calls against real files on the host, from plain create and read
 * to temporary files and name resolution. The fixture gives each test a fresh machine and a
 * temporary directory, so relative names stay inside it. Failures that are hard to bring about are
 * planted with fault(), which names an operation and which of its calls is hit. A refused call
 * returns -1, and dos_last_error() then tells the reason.
 */
#include "pc/test/test_pc.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class DosFiles : public ::testing::Test {
  protected:
    pc::TestPc pc_;
    test_support::TempDir dir_{"vtxdos", test_support::TempDir::Enter};
};

TEST_F(DosFiles, CreateWriteReadBack) {
    int h = dos_create("f.txt");
    // DOS keeps handles 0 to 4 for its standard devices, so a file's handle starts at 5.
    ASSERT_GE(h, 5);
    EXPECT_EQ(dos_write(h, "hello", 5), 5);
    EXPECT_EQ(dos_close(h), 0);
    h = dos_open("f.txt");
    char buf[16] = {};
    EXPECT_EQ(dos_read(h, buf, sizeof buf), 5);
    // At the end of the file a read gives 0, not an error, and the text from the first read must
    // still be in the buffer.
    EXPECT_EQ(dos_read(h, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "hello");
    dos_close(h);
    EXPECT_EQ(dos_access("f.txt", DOS_READABLE), 0);
    EXPECT_EQ(dos_delete("f.txt"), 0);
    EXPECT_EQ(dos_access("f.txt", DOS_EXISTS), -1);
}

// Root may open a 0444 file for writing, so the host's own permission check is not enough: the
// refusal has to come from the mode bits. The text is read back because a create that got through
// would have emptied the file.
TEST_F(DosFiles, ReadOnlyAttributeRefusesCreateEvenForRoot) {
    std::ofstream("ro.txt") << "keep";
    chmod("ro.txt", 0444);
    EXPECT_EQ(dos_access("ro.txt", DOS_WRITABLE), -1);
    EXPECT_EQ(dos_create("ro.txt"), -1);
    std::ifstream in("ro.txt");
    std::string s;
    in >> s;
    EXPECT_EQ(s, "keep");
}

// An INT 24h handler answers in AL; 3 is Fail, which makes the interrupted call return an error.
void answer_fail(Registers &regs) {
    regs.al = 3;
}

TEST_F(DosFiles, CriticalErrorGoesThroughInt24) {
    pc_.fault(pc::FileOp::Create, 1, pc::FileFault{pc::FileFault::Critical, 0, 0});
    EXPECT_EQ(dos_create("x"), -1);
    EXPECT_EQ(pc_.files().critical_prompts(), 1u) << "DOS's own handler answers when none is set";

    dos_set_vector(0x24, code_address(answer_fail));
    // The count runs over the whole test: this is the second create since the machine was built.
    // The prompt count stays at 1 because the program's handler now answers in place of the
    // default one.
    pc_.fault(pc::FileOp::Create, 2, pc::FileFault{pc::FileFault::Critical, 0, 0});
    EXPECT_EQ(dos_create("x"), -1);
    EXPECT_EQ(pc_.files().critical_prompts(), 1u);
}

TEST_F(DosFiles, ShortWriteAndTempFileMode) {
    char path[64] = "";
    // A fixed umask makes the expected mode certain: 0666 without 022 is 0644, where a bare
    // mkstemp() would leave 0600.
    mode_t old = umask(022);
    int h = dos_create_temp(path, sizeof path);
    umask(old);
    ASSERT_GE(h, 5);
    struct stat st;
    ASSERT_EQ(stat(path, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    pc_.fault(pc::FileOp::Write, 1, pc::FileFault{pc::FileFault::Short, 2, 0});
    EXPECT_EQ(dos_write(h, "abcd", 4), 2);
    dos_close(h);
}

// Opened without blocking and refused unless regular: a FIFO or a device named like a file
// would otherwise wait for a writer or stream for ever.
TEST_F(DosFiles, OnlyRegularFilesAreOpened) {
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    int writer = open("fifo", O_RDWR | O_NONBLOCK); // so that a blocking open would not hang
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "x=1\n", 4), 4);
    ASSERT_EQ(mkdir("dir", 0700), 0);
    for (const char *name : {"fifo", "/dev/zero", "dir"}) {
        SCOPED_TRACE(name);
        // The existence check still succeeds for these names; it is the open that turns them down.
        EXPECT_EQ(dos_access(name, DOS_EXISTS), 0);
        EXPECT_EQ(dos_open(name), -1);
        char why[64];
        EXPECT_EQ(dos_last_error(why, sizeof why), DOS_ERROR_ACCESS_DENIED);
        EXPECT_STREQ(why, "not a regular file");
    }
    EXPECT_EQ(dos_create("fifo"), -1);
    close(writer);
}

TEST_F(DosFiles, LastErrorInDosCodesAndTheHostsWords) {
    char why[64];
    EXPECT_EQ(dos_open("missing"), -1);
    EXPECT_EQ(dos_last_error(why, sizeof why), DOS_ERROR_FILE_NOT_FOUND);
    EXPECT_STREQ(why, "No such file or directory");
    // Five bytes hold four characters and the NUL, so a long message is cut, not refused.
    char cut[5];
    dos_last_error(cut, sizeof cut);
    EXPECT_STREQ(cut, "No s");

    int h = dos_create("f");
    pc_.fault(pc::FileOp::Write, 1, pc::FileFault{pc::FileFault::Short, 1, 0});
    EXPECT_EQ(dos_write(h, "abc", 3), 1);
    EXPECT_EQ(dos_last_error(why, sizeof why), DOS_ERROR_DISK_FULL) << "a short write";
    EXPECT_STREQ(why, "No space left on device");
    dos_close(h);
}

// Temporary files are named after their prefix; those a killed save left behind (no live
// creator holds them locked) are removed when the next one of the prefix is made.
TEST_F(DosFiles, TemporaryFilesLeftBehindAreRemovedByTheNext) {
    for (const char *name : {".vtxlink.cfg.ab12CD", ".vtxlink.cfg.x", ".vtxlink.cfg.held00",
                             "vtxlink.cfg", "other.txt"})
        std::ofstream(name) << "left";
    // The lock belongs to this open descriptor, so it has to stay open until the checks below are
    // done.
    int held = open(".vtxlink.cfg.held00", O_RDONLY);
    ASSERT_EQ(flock(held, LOCK_EX), 0); // another vtxlink saving right now

    // The buffer is both input and output: it brings the prefix and comes back with the full name,
    // 13 characters plus 6. Of the names above, only ab12CD has a six-character ending and no
    // lock; x is too short and held00 is locked.
    char path[64] = ".vtxlink.cfg.";
    int h = dos_create_temp(path, sizeof path);
    ASSERT_GE(h, 5);
    EXPECT_EQ(std::string(path).size(), std::string(".vtxlink.cfg.").size() + 6) << path;
    EXPECT_EQ(std::string(path).rfind(".vtxlink.cfg.", 0), 0u) << path;
    dos_close(h);

    EXPECT_NE(access(".vtxlink.cfg.ab12CD", F_OK), 0);
    for (const char *kept : {".vtxlink.cfg.x", ".vtxlink.cfg.held00", "vtxlink.cfg", "other.txt"})
        EXPECT_EQ(access(kept, F_OK), 0) << kept;
    EXPECT_EQ(access(path, F_OK), 0);
    close(held);
}

TEST_F(DosFiles, TrueNameFollowsLinks) {
    ASSERT_EQ(mkdir("sub", 0700), 0);
    std::ofstream("sub/real.cfg") << "x";
    ASSERT_EQ(symlink("sub/real.cfg", "link.cfg"), 0);
    char name[256];
    ASSERT_EQ(dos_true_name("link.cfg", name, sizeof name), 0);
    char *real = realpath("sub/real.cfg", nullptr);
    EXPECT_STREQ(name, real);
    // Unlike an error text, a name that does not fit is refused, since a cut path would name
    // another file.
    char small[4];
    EXPECT_EQ(dos_true_name("link.cfg", small, sizeof small), -1);
    EXPECT_EQ(dos_true_name("missing", name, sizeof name), -1);
    free(real);
}

} // namespace
