// A test PC with the display taken and the settings at their defaults, and helpers to type keys
// and read cells back.
#pragma once

#include "console/keyboard.h"
#include "console/screen.h"
#include "pc/test/test_pc.h"
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace forms_test {

class FormsTest : public ::testing::Test {
  protected:
    void SetUp() override { start(80, 25); }

    // A fresh display of this size taken by the program, and the defaults in the settings.
    void start(int columns, int rows) {
        pc_.set_display(columns, rows);
        settings_reset();
        ASSERT_EQ(screen_init(SCREEN_DIRECT, SCREEN_KEEP_MODE, SCREEN_KEEP_FONT), 1);
    }

    // Keys that arrive one at a time while the program waits for them, as a person types:
    // none of them is pending when a box flushes type-ahead.
    void type_later(const std::vector<int> &keys) {
        uint64_t at = next_key_at();
        for (int key : keys) {
            pc_.press_at(at, key);
            at += kKeyGapUs;
        }
        last_key_at_ = at - kKeyGapUs;
    }
    void type_later(std::initializer_list<int> keys) { type_later(std::vector<int>(keys)); }
    void type_text_later(const char *text) {
        std::vector<int> keys;
        for (; *text != '\0'; ++text)
            keys.push_back(uint8_t(*text));
        type_later(keys);
    }

    // Checks that the w x h cells from (x, y) all hold character ch in attribute attr.
    void expect_area(int x, int y, int w, int h, uint8_t ch, uint8_t attr) {
        for (int row = y; row < y + h; ++row)
            for (int column = x; column < x + w; ++column) {
                pc::TestPc::Cell c = pc_.cell(column, row);
                ASSERT_EQ(c.ch, ch) << "cell (" << column << ", " << row << ")";
                ASSERT_EQ(c.attr, attr) << "cell (" << column << ", " << row << ")";
            }
    }
    // Checks that text stands from (x, y), every character in attribute attr.
    void expect_text(int x, int y, const char *text, uint8_t attr) {
        EXPECT_EQ(pc_.row_text(y, x, int(std::strlen(text))), text) << "row " << y;
        for (int i = 0; text[i] != '\0'; ++i)
            ASSERT_EQ(pc_.cell(x + i, y).attr, attr) << "cell (" << x + i << ", " << y << ")";
    }
    void expect_cell(int x, int y, uint8_t ch, uint8_t attr) { expect_area(x, y, 1, 1, ch, attr); }
    void expect_cursor(int x, int y) {
        EXPECT_EQ(pc_.cursor().x, x);
        EXPECT_EQ(pc_.cursor().y, y);
    }

    char *value_of(SettingId id) { return settings_table[settings_find(id)].value; }

    pc::TestPc pc_;

  private:
    static constexpr uint64_t kKeyGapUs = 1000;
    uint64_t next_key_at() {
        uint64_t now = pc_.clock().now_us();
        return (last_key_at_ > now ? last_key_at_ : now) + kKeyGapUs;
    }
    uint64_t last_key_at_ = 0;
};

// Cell attributes as the forms use them.
enum : uint8_t {
    WHITE_ON_BLUE = 0x1F,
    BLACK_ON_GREY = 0x70,
    RED_ON_GREY = 0x74,
    WHITE_ON_RED = 0x4F,
    SHADOW = 0x00,
};

} // namespace forms_test
