#include "pc/test/test_pc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class DosFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/vtxdosXXXXXX";
        dir_ = mkdtemp(pattern);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override {
        ASSERT_EQ(chdir("/"), 0);
        std::string cmd = "rm -rf " + dir_;
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    pc::TestPc pc_;
    std::string dir_;
};

TEST_F(DosFiles, CreateWriteReadBack) {
    int h = dos_create("f.txt");
    ASSERT_GE(h, 5);
    EXPECT_EQ(dos_write(h, "hello", 5), 5);
    EXPECT_EQ(dos_close(h), 0);
    h = dos_open("f.txt");
    char buf[16] = {};
    EXPECT_EQ(dos_read(h, buf, sizeof buf), 5);
    EXPECT_EQ(dos_read(h, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "hello");
    dos_close(h);
    EXPECT_EQ(dos_access("f.txt", DOS_READABLE), 0);
    EXPECT_EQ(dos_delete("f.txt"), 0);
    EXPECT_EQ(dos_access("f.txt", DOS_EXISTS), -1);
}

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

void answer_fail(Registers &regs) {
    regs.al = 3;
}

TEST_F(DosFiles, CriticalErrorGoesThroughInt24) {
    pc_.fault(pc::FileOp::Create, 1, pc::FileFault{pc::FileFault::Critical, 0, 0});
    EXPECT_EQ(dos_create("x"), -1);
    EXPECT_EQ(pc_.files().critical_prompts(), 1u) << "DOS's own handler answers when none is set";

    dos_set_vector(0x24, code_address(answer_fail));
    pc_.fault(pc::FileOp::Create, 2, pc::FileFault{pc::FileFault::Critical, 0, 0});
    EXPECT_EQ(dos_create("x"), -1);
    EXPECT_EQ(pc_.files().critical_prompts(), 1u);
}

TEST_F(DosFiles, ShortWriteAndTempFileMode) {
    char path[64] = "";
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

} // namespace
