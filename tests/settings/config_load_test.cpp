// Loading vtxlink.cfg over the defaults: what a line must look like to count, and what it sets.
#include "settings/config_dir.h"
#include "settings/config_file.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;
using settings_test::ConfigDir;
using settings_test::current_texts;
using settings_test::default_texts;
using settings_test::Texts;
using settings_test::write_file;

using ConfigLoad = ConfigDir;

// The defaults with the given texts changed.
Texts defaults_with(const Texts &changes) {
    // default_texts resets the live settings as a side effect, so this must be called before
    // config_load and never between the load and the comparison.
    Texts texts = default_texts();
    // A misspelt key would add an entry that current_texts never has, and the comparison would
    // fail rather than pass over it.
    for (auto &[key, value] : changes)
        texts[key] = value;
    return texts;
}

TEST_F(ConfigLoad, WhatALineSets) {
    struct Case {
        const char *what;
        std::string file;
        Texts changes; // every other text keeps its default
    };
    // Bytes lose bit 7 before they are looked at: EDh becomes 6Dh, the letter m, and 8Ah becomes
    // 0Ah, a line feed. Some literals are split after an escape such as \x80 because a hex escape
    // would swallow the digits that follow. The s suffix keeps the NUL at the end of the text,
    // where a plain literal would be cut. The timeout 123456789 is first cut to its five
    // characters, and 12345 is then small enough to stay as it is.
    const Case cases[] = {
        {"the value starts after the first =",
         "modem_init=ATS0=1 X=2 Q0\r\n",
         {{"modem_init", "ATS0=1 X=2 Q0"}}},
        {"keys are compared whole, case and spaces included",
         "MODEM_INIT=a\r\n modem_init=b\r\nmodem_init =c\r\nModem_dial=d\r\nmodem_dia=e\r\n",
         {}},
        {"phone_number passes over phone_number_1",
         "phone_number_1=111\r\nphone_number=222\r\n",
         {{"phone_number_1", "111"}, {"phone_number", "222"}}},
        {"trailing and leading spaces of a value are kept",
         "mission=Duel mode  \r\n"
         "modem_dial= ATDP\r\n",
         {{"mission", "Duel mode  "}, {"modem_dial", " ATDP"}}},
        {"the first of two lines wins",
         "com_speed=19200\r\ncom_speed=2400\r\n",
         {{"com_speed", "19200"}}},
        {"# starts a comment, even before a key",
         "#com_speed=2400\r\n# mission=Wing mode\r\nmodem_answer=ATA1\r\n",
         {{"modem_answer", "ATA1"}}},
        {"bare LF ends lines as CR LF does",
         "com_speed=2400\nmission=Wing mode\n",
         {{"com_speed", "2400"}, {"mission", "Wing mode"}}},
        {"a CR inside a line is dropped", "modem_dial=AT\rDP\r\n", {{"modem_dial", "ATDP"}}},
        {"the last line without LF is unseen",
         "mission=Wing mode\ncom_speed=2400",
         {{"mission", "Wing mode"}}},
        {"a value may be empty",
         "modem_init=\r\nmodem_connect=\r\n",
         {{"modem_init", ""}, {"modem_connect", ""}}},
        {"lines without = and empty lines are skipped",
         "\r\ncom_speed\r\n\r\ncom_speed=2400\r\n",
         {{"com_speed", "2400"}}},
        {"directory entries 1 and 8 are read, 0 and 9 are not",
         "phone_name_0=a\nphone_number_0=b\nphone_name_9=c\nphone_number_9=d\n"
         "phone_name_10=e\nphone_name_1=Ann\nphone_number_8=555 1234\n",
         {{"phone_name_1", "Ann"}, {"phone_number_8", "555 1234"}}},
        {"the two texts of an entry stand alone",
         "phone_number_3=42\nphone_name_4=Bob\n",
         {{"phone_number_3", "42"}, {"phone_name_4", "Bob"}}},
        {"80h ends a line like NUL",
         "com_speed=24\x80"
         "00\nmission=Wing mode\0"s,
         {{"com_speed", "24"}, {"mission", "Wing mode"}}},
        {"8Ah ends a line like LF",
         "com_speed=2400\x8Amission=Wing mode\x8A",
         {{"com_speed", "2400"}, {"mission", "Wing mode"}}},
        {"8Dh is dropped like CR",
         "com_speed=24\x8D"
         "00\r\n",
         {{"com_speed", "2400"}}},
        {"other high bytes lose bit 7, in keys and values",
         "\xEDission=Wing mod\xE5\r\n",
         {{"mission", "Wing mode"}}},
        {"a value too long for its setting is cut to fit",
         "com_speed=1152000000\r\n"
         "modem_timeout=123456789\r\n",
         {{"com_speed", "1152000"}, {"modem_timeout", "12345"}}},
        {"a directory text too long is cut to 20 characters",
         "phone_name_2=" + std::string(30, 'n') + "\n",
         {{"phone_name_2", std::string(20, 'n')}}},
        // 129 characters, then a tail that would set a key if it were read as a line (the
        // second one also if the byte after the cut were lost).
        {"a line too long is cut and its rest never read as a line",
         "modem_init=" + std::string(118, 'x') + "com_speed=1200\r\n" +
             "mission=" + std::string(121, 'y') + "xmodem_timeout=15\r\n",
         {{"modem_init", std::string(42, 'x')}, {"mission", std::string(42, 'y')}}},
        {"a key found past the first read-ahead block",
         std::string(30, '#') + "\n" + std::string(1000, '#') + "\ncom_speed=2400\n",
         {{"com_speed", "2400"}}},
        {"an empty file changes nothing", "", {}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        Texts expected = defaults_with(c.changes);
        write_file("vtxlink.cfg", c.file);
        // The load leaves a text alone when the file has no line for it, so without this reset the
        // values of the case before would show through.
        settings_reset();
        // The result tells only that a file was there: it is 1 for the empty file too, and for
        // files in which no line counts.
        EXPECT_EQ(config_load(), 1);
        EXPECT_EQ(current_texts(), expected);
    }
}

TEST_F(ConfigLoad, NoFileGivesZeroAndChangesNothing) {
    Texts defaults = default_texts();
    EXPECT_EQ(config_load(), 0);
    EXPECT_EQ(current_texts(), defaults);
    // A missing file is noticed before the first pass, so not even one open is tried. SetUp
    // restarted the counts after its own load, so the zero belongs to this call.
    EXPECT_EQ(ops(pc::FileOp::Open), 0u);
}

TEST_F(ConfigLoad, EachKeyIsAPassOfItsOwnThatClosesItsFile) {
    write_file("vtxlink.cfg", "mission=Wing mode\r\n");
    restart_file_ops();
    EXPECT_EQ(config_load(), 1);
    // Ten settings and two texts for each of the eight directory entries make 26 passes. The file
    // holds one key, so the passes that find nothing open and close it as well.
    EXPECT_EQ(ops(pc::FileOp::Open), 26u);
    EXPECT_EQ(ops(pc::FileOp::Close), 26u);
}

// A fault costs only the key whose pass it hits: modem_init keeps its default, the later passes
// open the file afresh and set their texts, and the load still returns 1.
TEST_F(ConfigLoad, AFailedOpenOrReadLeavesThatKeyAlone) {
    write_file("vtxlink.cfg", "modem_init=X\r\nmodem_dial=Y\r\nmodem_answer=Z\r\n");
    struct Case {
        const char *what;
        pc::FileOp op;
        Texts changes;
    };
    // The first open and the first read belong to the pass for modem_init.
    const Case cases[] = {
        {"open of the first pass fails",
         pc::FileOp::Open,
         {{"modem_dial", "Y"}, {"modem_answer", "Z"}}},
        {"read of the first pass fails",
         pc::FileOp::Read,
         {{"modem_dial", "Y"}, {"modem_answer", "Z"}}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        Texts expected = defaults_with(c.changes);
        settings_reset();
        // This has to come before fail(): it drops the faults set so far, and it starts the count
        // again so that 1 means the first such operation of this load.
        restart_file_ops();
        pc_.fail(c.op, 1);
        EXPECT_EQ(config_load(), 1);
        EXPECT_EQ(current_texts(), expected);
    }
}

// What the session's 16-bit count cannot hold is taken as the most it holds, never wrapped.
// The value is looked at as its five-character buffer holds it.
TEST_F(ConfigLoad, ATimeoutBeyondSixteenBitsIsTheLargest) {
    // The text is cut to five characters before its number is judged, so "40000x" is seen as 40000
    // and replaced by 32767. " +4e4" reads as 4, which fits, and the text stays as written. Texts
    // without a number are kept too.
    const std::pair<const char *, const char *> cases[] = {
        {"99999", "32767"},  {"32768", "32767"}, {"32767", "32767"},
        {"40000x", "32767"}, {" +4e4", " +4e4"}, {"-9999", "-9999"},
        {"60", "60"},        {"abc", "abc"},     {"", ""},
    };
    for (auto [written, loaded] : cases) {
        SCOPED_TRACE(written);
        settings_reset();
        write_file("vtxlink.cfg", "modem_timeout="s + written + "\r\n");
        EXPECT_EQ(config_load(), 1);
        EXPECT_EQ(current_texts().at("modem_timeout"), loaded);
    }
}

// No pass reads more than 64 KiB, whatever the file's size; what lies beyond is not looked at.
TEST_F(ConfigLoad, APassReadsAtMostSixtyFourKiB) {
    // The first line takes 17 bytes, so the mission line starts 19 bytes past the limit and no
    // pass may see it. The further 1 MiB makes a pass that read the whole file stand out in the
    // byte count.
    std::string big = "modem_init=NEAR\r\n" + std::string(CONFIG_READ_LIMIT, '#') +
                      "\r\nmission=Wing mode\r\n" + std::string(1 << 20, '#') + "\n";
    write_file("vtxlink.cfg", big);
    // This also puts the live settings back to their defaults, so no separate reset is needed
    // before the load.
    Texts expected = defaults_with({{"modem_init", "NEAR"}});
    restart_file_ops();
    EXPECT_EQ(config_load(), 1);
    EXPECT_EQ(current_texts(), expected);
    // The bound is for the 26 passes together, 1703936 bytes at 64 KiB each. Reading the whole
    // file each time would come to more than 27 MiB.
    EXPECT_LE(pc_.files().bytes_read(), 26u * CONFIG_READ_LIMIT);
    // A pass that stops at the limit, or as soon as it has its key, must close its file just like
    // one that reaches the end.
    EXPECT_EQ(ops(pc::FileOp::Open), ops(pc::FileOp::Close));
}

} // namespace
