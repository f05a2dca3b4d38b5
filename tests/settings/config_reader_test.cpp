// The line reader under the lookups: line ends, dropped and cut bytes, the read-ahead buffer,
// and lines too long for the buffer.
#include "settings/config_dir.h"
#include "settings/config_file.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;
using settings_test::ConfigDir;
using settings_test::write_file;

class ConfigReader : public ConfigDir {
  protected:
    // Every line the reader hands out for these bytes, read into a buffer of size bytes.
    std::vector<std::string> lines_of(const std::string &bytes, int size = CONFIG_LINE_SIZE) {
        write_file("lines.txt", bytes);
        config_read_count = 0;
        config_read_pos = 0;
        config_read_total = 0;
        int fd = dos_open("lines.txt");
        EXPECT_GE(fd, 5);
        std::vector<std::string> lines;
        std::vector<char> line(size_t(size) + 1, '\x7f'); // one guard byte past the buffer
        while (config_read_line(fd, line.data(), size)) {
            EXPECT_EQ(line[size_t(size)], '\x7f') << "wrote past the buffer";
            lines.push_back(line.data());
        }
        dos_close(fd);
        return lines;
    }
};

TEST_F(ConfigReader, LineEndsAndBytes) {
    const std::string a129(129, 'a');
    struct Case {
        const char *what;
        std::string bytes;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"CR LF and bare LF read alike", "a=1\r\nb=2\n", {"a=1", "b=2"}},
        {"a CR anywhere is dropped", "\rAT\rDT\r\r\n", {"ATDT"}},
        {"empty lines", "\n\r\n\n", {"", "", ""}},
        {"NUL ends a line", "a\0b\0"s, {"a", "b"}},
        {"80h counts as NUL",
         "a\x80"
         "b\n",
         {"a", "b"}},
        {"8Ah ends a line like LF",
         "a\x8A"
         "b\x8A",
         {"a", "b"}},
        {"8Dh is dropped like CR",
         "a\x8D"
         "b\n",
         {"ab"}},
        {"other high bytes lose bit 7", "\xC1\xE2\xFF\xA0\n", {"Ab\x7F "}},
        {"a last line without its end is unseen", "a\nb", {"a"}},
        {"an unterminated only line is unseen", "com_speed=2400", {}},
        {"129 characters fit", a129 + "\n", {a129}},
        {"a longer line is cut, its rest never a line of its own",
         a129 + "com_speed=1200\nb\n",
         {a129, "b"}},
        {"CRs do not count toward the length", std::string(200, '\r') + a129 + "\n", {a129}},
        {"an overlong last line without its end is unseen", a129 + "xyz", {}},
    };
    for (auto &c : cases)
        EXPECT_EQ(lines_of(c.bytes), c.lines) << c.what;
}

TEST_F(ConfigReader, LinesRunAcrossReadAheadBlocks) {
    std::string bytes;
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) { // 40 lines of 100 bytes: several cross a 1024-byte edge
        std::string line = std::to_string(i);
        line += std::string(99 - line.size(), char('a' + i % 26));
        bytes += line + "\n";
        expected.push_back(line);
    }
    EXPECT_EQ(lines_of(bytes), expected);
}

TEST_F(ConfigReader, ASmallerBufferCutsToItsSize) {
    EXPECT_EQ(lines_of("abcdef\nxy\n", 4), (std::vector<std::string>{"abc", "xy"}));
}

TEST_F(ConfigReader, AReadErrorEndsThePass) {
    std::string bytes;
    for (int i = 0; i < 30; ++i)
        bytes += "line " + std::to_string(i) + std::string(50, '.') + "\n"; // > 1024 bytes
    pc_.fail(pc::FileOp::Read, 2);
    std::vector<std::string> lines = lines_of(bytes);
    // Only the lines that end within the first block; the one cut by the error is given up.
    std::string first_block = bytes.substr(0, 1024);
    ASSERT_EQ(lines.size(), size_t(std::count(first_block.begin(), first_block.end(), '\n')));
    EXPECT_EQ(lines.back(), "line " + std::to_string(lines.size() - 1) + std::string(50, '.'));
}

} // namespace
