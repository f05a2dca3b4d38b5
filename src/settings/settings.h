// The table of settings with their defaults, the choice lists and the telephone directory.
#pragma once

#include <cstdint>

typedef int16_t SettingId;

// Called with the row's label, its value buffer and its width; changes the value in place.
typedef void (*FieldEditor)(const char *label, char *value, int width);

struct SettingField {
    const char *label;
    char *value;
    int16_t width;
    FieldEditor editor;
    const char *default_value;
    SettingId id;
    int16_t form_line;
};

// A list of texts ended by a null pointer.
typedef const char *const ChoiceList[];

enum {
    SETTING_MODEM_INIT = 100,
    SETTING_MODEM_DIAL = 101,
    SETTING_MODEM_ANSWER = 102,
    SETTING_MODEM_AUTOANSWER = 103,
    SETTING_MODEM_CONNECT = 104,
    SETTING_MODEM_TIMEOUT = 105,
    SETTING_MISSION = 106,
    SETTING_COM_SPEED = 107,
    SETTING_COM_CHANNEL = 108,
    SETTING_PHONE_NUMBER = 109,
    SETTING_START = 9999,
};

enum { PHONE_TEXT_SIZE = 21, PHONE_ENTRIES = 8 };

struct PhoneEntry {
    char name[PHONE_TEXT_SIZE];
    char number[PHONE_TEXT_SIZE];
};

typedef PhoneEntry PhoneDirectory[PHONE_ENTRIES];

extern SettingField settings_table[];
extern PhoneDirectory phone_directory;

extern ChoiceList speed_choices;
extern ChoiceList timeout_choices;
extern ChoiceList mission_choices;
extern ChoiceList com_channel_choices;

int16_t settings_find(SettingId id);
void settings_reset();

// The value buffer's size of a row, for bounded copies into it.
int settings_value_size(int16_t row);

// Copies text into a buffer of size bytes. A text that does not fit is cut to size - 1
// characters; the buffer always ends with a NUL, and nothing is written past it.
void settings_copy_text(char *to, int size, const char *text);
