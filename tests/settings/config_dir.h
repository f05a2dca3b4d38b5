// Configuration file tests: a test PC in a fresh directory of its own, the settings at their
// defaults, and the 26 saved texts looked at by their keys.
#pragma once

#include "pc/test/test_pc.h"
#include "settings/config_file.h"
#include "settings/settings.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace settings_test {

// The keys in the order the file is written, each with the buffer it names and its size.
struct TextSlot {
    std::string key;
    char *text;
    int size;
};

inline std::vector<TextSlot> text_slots() {
    static const std::pair<const char *, SettingId> settings[] = {
        {"modem_init", 100},       {"modem_dial", 101},    {"modem_answer", 102},
        {"modem_autoanswer", 103}, {"modem_connect", 104}, {"modem_timeout", 105},
        {"mission", 106},          {"com_speed", 107},     {"com_channel", 108},
        {"phone_number", 109},
    };
    std::vector<TextSlot> slots;
    for (auto &[key, id] : settings) {
        int16_t row = settings_find(id);
        slots.push_back({key, settings_table[row].value, settings_value_size(row)});
    }
    for (int n = 1; n <= PHONE_ENTRIES; ++n) {
        slots.push_back(
            {"phone_name_" + std::to_string(n), phone_directory[n - 1].name, PHONE_TEXT_SIZE});
        slots.push_back(
            {"phone_number_" + std::to_string(n), phone_directory[n - 1].number, PHONE_TEXT_SIZE});
    }
    return slots;
}

using Texts = std::map<std::string, std::string>;

inline Texts current_texts() {
    Texts texts;
    for (auto &slot : text_slots())
        texts[slot.key] = slot.text;
    return texts;
}

inline Texts default_texts() {
    settings_reset();
    return current_texts();
}

// Sets the named texts; a text must fit its buffer.
inline void set_texts(const Texts &texts) {
    for (auto &slot : text_slots()) {
        auto it = texts.find(slot.key);
        if (it == texts.end())
            continue;
        ASSERT_LT(int(it->second.size()), slot.size) << slot.key;
        std::copy(it->second.begin(), it->second.end(), slot.text);
        slot.text[it->second.size()] = '\0';
    }
}

inline void write_file(const std::string &name, const std::string &bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
}

inline std::string read_file(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names in the current directory, sorted.
inline std::vector<std::string> dir_entries() {
    std::vector<std::string> names;
    if (DIR *d = opendir(".")) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class ConfigDir : public ::testing::Test {
  protected:
    void SetUp() override {
        settings_reset();
        config_load(); // no file: what an earlier test loaded is forgotten, as at start-up
        restart_file_ops();
    }
    // Counts every file operation from 1 again and drops the faults set so far.
    void restart_file_ops() { pc_.files().restart(); }
    unsigned ops(pc::FileOp op) { return pc_.files().calls(op); }

    pc::TestPc pc_;
    test_support::TempDir dir_{"vtxcfg", test_support::TempDir::Enter};
};

} // namespace settings_test
