// Any bytes as vtxlink.cfg: the load must keep every setting and directory text within its
// buffer, NUL-terminated, with only bytes the reader lets through, and close every file it opens.
#include "../temp_dir.h"
#include "pc/test/test_pc.h"
#include "settings/config_file.h"
#include "settings/settings.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// The load reads vtxlink.cfg in the current directory; the fuzzer's own paths may be relative
// to the directory it started in, so each run goes into the work directory and back.
std::string work_dir, start_dir;
pc::TestPc *test_pc;

void check_text(const char *text, int size) {
    const char *end = static_cast<const char *>(memchr(text, '\0', size_t(size)));
    if (end == nullptr)
        abort(); // not terminated within its buffer
    for (const char *p = text; p < end; ++p)
        if ((*p & 0x80) != 0 || *p == '\r' || *p == '\n')
            abort(); // a byte the reader should have cut, dropped or ended the line at
}

void write_config(const uint8_t *data, size_t size) {
    int fd = open("vtxlink.cfg", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        abort();
    for (size_t done = 0; done < size;) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0)
            abort();
        done += size_t(n);
    }
    close(fd);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    static pc::TestPc pc;
    test_pc = &pc;
    static test_support::TempDir work("vtxfuzz"); // removed at exit
    char *cwd = getcwd(nullptr, 0);
    if (cwd == nullptr)
        abort();
    work_dir = work.path();
    start_dir = cwd;
    free(cwd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (chdir(work_dir.c_str()) != 0)
        abort();
    write_config(data, size);
    settings_reset();
    pc::FakeFiles &files = test_pc->files();
    files.restart();
    if (config_load() != 1)
        abort();
    if (files.calls(pc::FileOp::Open) != files.calls(pc::FileOp::Close))
        abort(); // a lookup left its file open
    for (int16_t row = 0; settings_table[row].label != nullptr; ++row)
        check_text(settings_table[row].value, settings_value_size(row));
    for (const PhoneEntry &entry : phone_directory) {
        check_text(entry.name, PHONE_TEXT_SIZE);
        check_text(entry.number, PHONE_TEXT_SIZE);
    }
    if (chdir(start_dir.c_str()) != 0)
        abort();
    return 0;
}
