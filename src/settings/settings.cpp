// The settings table: eleven rows in the order of the configuration form, each value held as
// text in a fixed buffer of its own; the four choice lists and the telephone directory.
#include "settings/settings.h"

#include "settings/field_editors.h"

namespace {

// Sizes count the NUL and exceed the form widths in the table, so a value may be longer than its
// field: "115200" has six characters against a width of 5. A timeout of "32767" fills its six
// bytes exactly.
enum {
    COMMAND_SIZE = 43,
    TIMEOUT_SIZE = 6,
    SPEED_SIZE = 8,
    PHONE_NUMBER_SIZE = 23,
};

// These start out empty; settings_reset puts the defaults in.
char modem_init_value[COMMAND_SIZE];
char modem_dial_value[COMMAND_SIZE];
char modem_answer_value[COMMAND_SIZE];
char modem_autoanswer_value[COMMAND_SIZE];
char modem_connect_value[COMMAND_SIZE];
char modem_timeout_value[TIMEOUT_SIZE];
char com_channel_value[COMMAND_SIZE];
char com_speed_value[SPEED_SIZE];
char mission_value[COMMAND_SIZE];
char phone_number_value[PHONE_NUMBER_SIZE];
char start_value[COMMAND_SIZE];

// Each buffer with its size, so a row's bound comes from the buffer it points at.
struct ValueBuffer {
    const char *buffer;
    int16_t size;
};
// Rows are matched to this list by buffer address. A new row in settings_table needs its buffer
// here too, or settings_value_size gives 0 for it and settings_copy_text then writes nothing.
const ValueBuffer value_buffers[] = {
    {modem_init_value, sizeof modem_init_value},
    {modem_dial_value, sizeof modem_dial_value},
    {modem_answer_value, sizeof modem_answer_value},
    {modem_autoanswer_value, sizeof modem_autoanswer_value},
    {modem_connect_value, sizeof modem_connect_value},
    {modem_timeout_value, sizeof modem_timeout_value},
    {com_channel_value, sizeof com_channel_value},
    {com_speed_value, sizeof com_speed_value},
    {mission_value, sizeof mission_value},
    {phone_number_value, sizeof phone_number_value},
    {start_value, sizeof start_value},
};

} // namespace

// Rows stand in form order, which differs from identifier order: the mission has id 106 but sits
// at index 8, so look rows up with settings_find. The row with a null label ends every scan and
// must stay last.
SettingField settings_table[] = {
    {" Modem initialization command ", modem_init_value, 40, edit_line, "ATS0=0 Q0 V1",
     SETTING_MODEM_INIT, 0},
    {" Modem dial command ", modem_dial_value, 40, edit_line, "ATDT", SETTING_MODEM_DIAL, 1},
    {" Modem manual answer command ", modem_answer_value, 40, edit_line, "ATA",
     SETTING_MODEM_ANSWER, 2},
    {" Modem auto answer command ", modem_autoanswer_value, 40, edit_line, "ATS0=1",
     SETTING_MODEM_AUTOANSWER, 3},
    {" Modem connect response string ", modem_connect_value, 40, edit_line, "CONNECT",
     SETTING_MODEM_CONNECT, 4},
    {" Connection timeout (seconds) ", modem_timeout_value, 3, edit_timeout, "60",
     SETTING_MODEM_TIMEOUT, 6},
    {" COM channel ", com_channel_value, 24, edit_com_channel, "COM1  port 3F8  IRQ 4",
     SETTING_COM_CHANNEL, 8},
    {" Connection speed ", com_speed_value, 5, edit_speed, "9600", SETTING_COM_SPEED, 10},
    {" Mission ", mission_value, 40, edit_mission, "Duel mode", SETTING_MISSION, 12},
    {" Telephone Number ", phone_number_value, 20, phone_directory_screen, "", SETTING_PHONE_NUMBER,
     14},
    {"~", start_value, 40, request_session_start, "** START A ZARVONTHELIX MODEM SESSION **",
     SETTING_START, 16},
    {nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
};

PhoneDirectory phone_directory;

ChoiceList speed_choices = {"1200", "2400", "9600", "19200", "38400", "57600", "115200", nullptr};
ChoiceList timeout_choices = {"15", "30", "60", "90", "120", "240", nullptr};
// launch_game looks at the first letter only: a mission starting with D runs as DUEL, anything
// else as WING.
ChoiceList mission_choices = {"Duel mode", "Wing mode", nullptr};
// The chosen text is itself the stored value, and run_session parses the channel, port and IRQ
// back out of it, so its wording is data as well as display.
ChoiceList com_channel_choices = {
    "COM1  port 3F8  IRQ 4", "COM2  port 2F8  IRQ 3", "COM3  port 3E8  IRQ 4",
    "COM3  port 3E8  IRQ 5", "COM3  port 3E8  IRQ 7", "COM4  port 2E8  IRQ 3",
    "COM4  port 2E8  IRQ 5", "COM4  port 2E8  IRQ 7", nullptr,
};

// Gives the row index, not the id, or -1 when no row has that id.
int16_t settings_find(SettingId id) {
    for (int16_t row = 0; settings_table[row].label != nullptr; ++row)
        if (settings_table[row].id == id)
            return row;
    return -1;
}

// Belongs before config_load, which leaves a value alone when its key is not in the file.
void settings_reset() {
    for (int16_t row = 0; settings_table[row].label != nullptr; ++row)
        settings_copy_text(settings_table[row].value, settings_value_size(row),
                           settings_table[row].default_value);
    for (int i = 0; i < PHONE_ENTRIES; ++i) {
        phone_directory[i].name[0] = '\0';
        phone_directory[i].number[0] = '\0';
    }
}

int settings_value_size(int16_t row) {
    if (row < 0)
        return 0;
    // Walks up from the first row so that nothing beyond the terminator is read: asked for row 20,
    // it stops at index 11 and gives 0.
    for (int16_t r = 0; r <= row; ++r)
        if (settings_table[r].label == nullptr)
            return 0; // past the terminator
    for (const ValueBuffer &b : value_buffers)
        if (b.buffer == settings_table[row].value)
            return b.size;
    return 0;
}

// Copies text into a buffer of size bytes, cut to size - 1 characters, always NUL-terminated.
void settings_copy_text(char *to, int size, const char *text) {
    // A size of 0, as settings_value_size gives for an unknown row, leaves no room even for the
    // NUL.
    if (size < 1)
        return;
    int n = 0;
    // With size 6, "123456" stops at n = 5 and becomes "12345", the NUL taking the last byte.
    while (n < size - 1 && text[n] != '\0') {
        to[n] = text[n];
        ++n;
    }
    to[n] = '\0';
}
