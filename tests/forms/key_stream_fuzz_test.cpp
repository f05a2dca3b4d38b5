// Long random key streams through every screen: each screen must end on its own keys, and
// every text it touches must stay NUL-terminated inside its buffer.
#include "forms/config_screen.h"
#include "forms/error_box.h"
#include "forms/pick_list.h"
#include "forms_fixture.h"
#include "settings/field_editors.h"
#include "shell/dos_hooks.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <random>

namespace forms_test {
namespace {

constexpr int kRandomKeys = 5000;
constexpr size_t kKeysAhead = 4;
constexpr unsigned kSeeds[] = {1, 2, 3, 20240601};

class KeyStreamFuzz : public FormsTest, public ::testing::WithParamInterface<unsigned> {
  protected:
    void SetUp() override {
        FormsTest::SetUp();
        install_dos_hooks(); // Ctrl-C among the keys is ignored, as in the program
        rng_.seed(GetParam());
    }

    // Every code from 0 to 511 once, in random order, among random codes that lean to the
    // keys the screens act on so that the streams reach deep into the editors.
    std::vector<int> random_keys() {
        static const int meaningful[] = {KEY_ENTER, KEY_ESC, KEY_UP,  KEY_DOWN, KEY_LEFT,
                                         KEY_RIGHT, KEY_TAB, KEY_DEL, KEY_F10,  KEY_BACKSPACE,
                                         'a',       '7',     ' ',     '~'};
        std::vector<int> keys(512);
        for (int i = 0; i < 512; ++i)
            keys[size_t(i)] = i;
        std::uniform_int_distribution<int> any(0, 511), pick(0, int(std::size(meaningful)) - 1),
            coin(0, 1);
        for (int i = 0; i < kRandomKeys; ++i)
            keys.push_back(coin(rng_) ? any(rng_) : meaningful[pick(rng_)]);
        std::shuffle(keys.begin(), keys.end(), rng_);
        return keys;
    }

    // Types the stream and the closing keys, then calls the screen until every key is read.
    // The keys are scheduled a few at a time, just ahead of the program's waits, so that the
    // PC never holds thousands of pending events.
    void run(std::vector<int> keys, std::initializer_list<int> closing,
             const std::function<void()> &screen) {
        keys.insert(keys.end(), closing);
        size_t next = 0;
        auto top_up = [&] {
            while (next < keys.size() && pc_.keys_left() < kKeysAhead)
                type_later({keys[next++]});
        };
        top_up();
        auto &hooks = pc_.machine().before_wait;
        hooks.push_back(top_up);
        struct Unhook {
            std::vector<std::function<void()>> &hooks;
            ~Unhook() { hooks.pop_back(); }
        } unhook{hooks};
        int calls = 0;
        while (next < keys.size() || pc_.keys_left() > 0) {
            ASSERT_NO_THROW(screen()) << "after " << calls << " calls";
            ++calls;
            expect_settings_terminated();
        }
    }

    void expect_settings_terminated() {
        for (int16_t row = 0; settings_table[row].label != nullptr; ++row) {
            const char *v = settings_table[row].value;
            int size = settings_value_size(row);
            ASSERT_NE(std::find(v, v + size, '\0'), v + size) << settings_table[row].label;
        }
        for (const PhoneEntry &e : phone_directory) {
            ASSERT_NE(std::find(e.name, e.name + PHONE_TEXT_SIZE, '\0'), e.name + PHONE_TEXT_SIZE);
            ASSERT_NE(std::find(e.number, e.number + PHONE_TEXT_SIZE, '\0'),
                      e.number + PHONE_TEXT_SIZE);
        }
        EXPECT_STREQ(settings_table[settings_find(SETTING_START)].value,
                     "** START A ZARVONTHELIX MODEM SESSION **");
    }

    std::mt19937 rng_;
};

TEST_P(KeyStreamFuzz, ConfigurationScreenWithEveryEditor) {
    // At most three screens deep (form, directory, line editor): three Esc leave them all.
    int results[2] = {};
    run(random_keys(), {KEY_ESC, KEY_ESC, KEY_ESC}, [&] { ++results[config_screen()]; });
    EXPECT_GT(results[0], 0);
}

TEST_P(KeyStreamFuzz, LineEditorOnABufferOfExactlyItsWidth) {
    std::uniform_int_distribution<int> width_of(0, 50);
    // The buffer is width + 1 bytes on the heap, so a write past it is caught.
    std::unique_ptr<char[]> text;
    int width = 0;
    auto fresh = [&] {
        width = width_of(rng_);
        text = std::make_unique<char[]>(size_t(width) + 1);
        std::uniform_int_distribution<int> length_of(0, width);
        int length = length_of(rng_);
        std::fill(text.get(), text.get() + length, 'q');
        text[size_t(length)] = '\0';
    };
    fresh();
    run(random_keys(), {KEY_ENTER}, [&] {
        edit_line(" Fuzz ", text.get(), width);
        ASSERT_NE(std::find(text.get(), text.get() + width + 1, '\0'), text.get() + width + 1);
        fresh();
    });
}

TEST_P(KeyStreamFuzz, PickListWithEachListAndCancelKey) {
    const char *const *lists[] = {speed_choices, timeout_choices, mission_choices,
                                  com_channel_choices};
    int counts[] = {7, 6, 2, 8};
    std::uniform_int_distribution<int> list_of(0, 3), cancel_of(-1, 511);
    run(random_keys(), {KEY_ENTER}, [&] {
        int which = list_of(rng_);
        int result = pick_from_list(" Fuzz ", lists[which], "9600", cancel_of(rng_));
        ASSERT_GE(result, -1);
        ASSERT_LT(result, counts[which]);
    });
}

TEST_P(KeyStreamFuzz, DirectoryScreenWithItsEditors) {
    // Inside the line editor one Esc closes it, a second leaves the directory.
    run(random_keys(), {KEY_ESC, KEY_ESC}, [&] {
        SettingField &row = settings_table[settings_find(SETTING_PHONE_NUMBER)];
        phone_directory_screen(row.label, row.value, row.width);
    });
}

TEST_P(KeyStreamFuzz, ErrorBoxClosesOnEveryKey) {
    run(random_keys(), {KEY_ENTER}, [&] { show_error("Fuzz", "detail"); });
}

INSTANTIATE_TEST_SUITE_P(Seeds, KeyStreamFuzz, ::testing::ValuesIn(kSeeds));

} // namespace
} // namespace forms_test
