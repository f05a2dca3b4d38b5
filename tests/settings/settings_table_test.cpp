/*
 * Holds the settings table, its lookup, its reset and its choice lists against literal copies of
 * what they should contain. The copies are written out by hand and not taken from the table, so a
 * deliberate change to a label, default or choice has to be made here as well. The row number ties
 * the tests together: it indexes both tables, it is what settings_find returns and what
 * settings_value_size takes. The reset test overwrites the global value buffers and the phone
 * directory with junk, and relies on settings_reset to bring the defaults back.
 */
#include "settings/field_editors.h"
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Row {
    const char *label;
    int width;
    // Bytes in the value buffer, with the NUL. It is compared with settings_value_size, while the
    // other members are compared with the table row itself.
    int buffer;
    FieldEditor editor;
    const char *default_value;
    SettingId id;
    int form_line;
};

// The order is that of the form, not of the identifiers: 108, 107 and 106 run backwards. Buffers
// are the width plus 3, except for the COM channel, which has 43 bytes for a width of 24.
const Row expected_rows[] = {
    {" Modem initialization command ", 40, 43, edit_line, "ATS0=0 Q0 V1", 100, 0},
    {" Modem dial command ", 40, 43, edit_line, "ATDT", 101, 1},
    {" Modem manual answer command ", 40, 43, edit_line, "ATA", 102, 2},
    {" Modem auto answer command ", 40, 43, edit_line, "ATS0=1", 103, 3},
    {" Modem connect response string ", 40, 43, edit_line, "CONNECT", 104, 4},
    {" Connection timeout (seconds) ", 3, 6, edit_timeout, "60", 105, 6},
    {" COM channel ", 24, 43, edit_com_channel, "COM1  port 3F8  IRQ 4", 108, 8},
    {" Connection speed ", 5, 8, edit_speed, "9600", 107, 10},
    {" Mission ", 40, 43, edit_mission, "Duel mode", 106, 12},
    {" Telephone Number ", 20, 23, phone_directory_screen, "", 109, 14},
    {"~", 40, 43, request_session_start, "** START A ZARVONTHELIX MODEM SESSION **", 9999, 16},
};
constexpr int kRows = 11;

// Copies a list up to its null pointer, so a list without that end mark would be read past its
// end.
std::vector<std::string> entries(const char *const *list) {
    std::vector<std::string> out;
    for (int i = 0; list[i] != nullptr; ++i)
        out.push_back(list[i]);
    return out;
}

TEST(SettingsTable, ElevenRowsAsOnTheFormThenTheTerminator) {
    for (int i = 0; i < kRows; ++i) {
        SCOPED_TRACE(i);
        const SettingField &f = settings_table[i];
        const Row &r = expected_rows[i];
        // A null label is what ends the table, so meeting one early stops the test at that row.
        ASSERT_NE(f.label, nullptr);
        EXPECT_STREQ(f.label, r.label);
        EXPECT_EQ(f.width, r.width);
        EXPECT_EQ(settings_value_size(int16_t(i)), r.buffer);
        EXPECT_EQ(f.editor, r.editor);
        EXPECT_STREQ(f.default_value, r.default_value);
        EXPECT_EQ(f.id, r.id);
        EXPECT_EQ(f.form_line, r.form_line);
        // Compares addresses, not texts: two rows with one buffer would overwrite each other's
        // setting.
        for (int j = 0; j < i; ++j)
            EXPECT_NE(f.value, settings_table[j].value) << "row " << j << " shares the buffer";
    }
    const SettingField &end = settings_table[kRows];
    EXPECT_EQ(end.label, nullptr);
    EXPECT_EQ(end.value, nullptr);
    EXPECT_EQ(end.width, 0);
    EXPECT_EQ(end.editor, nullptr);
    EXPECT_EQ(end.default_value, nullptr);
    EXPECT_EQ(end.id, 0);
    EXPECT_EQ(end.form_line, 0);
    // -1 is what settings_find returns for an unknown identifier, and 11 is the terminator. Both
    // must give size 0, as must a row beyond the table.
    for (int16_t row : {-1, 11, 12})
        EXPECT_EQ(settings_value_size(row), 0) << row;
}

TEST(SettingsTable, FindGivesTheRowOfAnIdentifierOrMinusOne) {
    // Identifier 0 must give -1 although the terminator row carries id 0, so the search has to
    // stop before that row.
    const std::pair<SettingId, int> cases[] = {
        {100, 0}, {101, 1}, {102, 2}, {103, 3},   {104, 4},  {105, 5}, {108, 6},
        {107, 7}, {106, 8}, {109, 9}, {9999, 10}, {110, -1}, {0, -1},  {99, -1},
    };
    for (auto [id, row] : cases)
        EXPECT_EQ(settings_find(id), row) << id;
}

TEST(SettingsTable, ResetGivesDefaultsAndAnEmptyDirectory) {
    // Fills the buffers to the last byte and leaves no NUL, so the comparisons below hold only if
    // the reset writes the end of each string too.
    for (int i = 0; i < kRows; ++i)
        memset(settings_table[i].value, 'x', size_t(settings_value_size(int16_t(i))));
    memset(phone_directory, 'x', sizeof phone_directory);
    settings_reset();
    for (int i = 0; i < kRows; ++i)
        EXPECT_STREQ(settings_table[i].value, expected_rows[i].default_value) << i;
    EXPECT_STREQ(settings_table[settings_find(109)].value, "");
    EXPECT_STREQ(settings_table[settings_find(9999)].value,
                 "** START A ZARVONTHELIX MODEM SESSION **");
    for (int i = 0; i < PHONE_ENTRIES; ++i) {
        EXPECT_STREQ(phone_directory[i].name, "") << i;
        EXPECT_STREQ(phone_directory[i].number, "") << i;
    }
}

TEST(SettingsTable, ChoiceListsHoldEveryDefaultAndFitTheirBuffers) {
    struct List {
        const char *const *list;
        std::vector<std::string> entries;
        SettingId id;
    };
    const List lists[] = {
        {speed_choices, {"1200", "2400", "9600", "19200", "38400", "57600", "115200"}, 107},
        {timeout_choices, {"15", "30", "60", "90", "120", "240"}, 105},
        {mission_choices, {"Duel mode", "Wing mode"}, 106},
        {com_channel_choices,
         {"COM1  port 3F8  IRQ 4", "COM2  port 2F8  IRQ 3", "COM3  port 3E8  IRQ 4",
          "COM3  port 3E8  IRQ 5", "COM3  port 3E8  IRQ 7", "COM4  port 2E8  IRQ 3",
          "COM4  port 2E8  IRQ 5", "COM4  port 2E8  IRQ 7"},
         108},
    };
    for (auto &l : lists) {
        SCOPED_TRACE(l.id);
        EXPECT_EQ(entries(l.list), l.entries);
        int16_t row = settings_find(l.id);
        std::vector<std::string> got = entries(l.list);
        // Compares by content, since one side is a std::string; the default need not be the same
        // pointer as the list entry.
        EXPECT_NE(std::find(got.begin(), got.end(), settings_table[row].default_value), got.end());
        // Strictly less, to leave a byte for the NUL: 115200 needs 7 of 8 bytes.
        for (auto &e : l.entries)
            EXPECT_LT(int(e.size()), settings_value_size(row)) << e;
    }
}

} // namespace
