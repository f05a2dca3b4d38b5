// The configuration file: every key looked up by a pass of its own over the whole file, and the
// 26 lines written to a temporary file that replaces vtxlink.cfg only once it is safely on disk.
#include "settings/config_file.h"

#include "pc/pc.h"
#include "settings/settings.h"

#include <cstdio>
#include <cstring>

char config_read_buffer[1024];
int16_t config_read_count;
int16_t config_read_pos;

namespace {

const char config_name[] = "vtxlink.cfg";

enum {
    KEY_SIZE = 20,
    SAVE_LINE_SIZE = 130,
    TEMP_NAME_SIZE = 64,
};

// The ten settings in identifier order, with their keys and the lines they are saved as.
struct ConfigKey {
    SettingId id;
    const char *key;
    const char *format;
};
const ConfigKey config_keys[] = {
    {SETTING_MODEM_INIT, "modem_init", "modem_init=%s\r\n"},
    {SETTING_MODEM_DIAL, "modem_dial", "modem_dial=%s\r\n"},
    {SETTING_MODEM_ANSWER, "modem_answer", "modem_answer=%s\r\n"},
    {SETTING_MODEM_AUTOANSWER, "modem_autoanswer", "modem_autoanswer=%s\r\n"},
    {SETTING_MODEM_CONNECT, "modem_connect", "modem_connect=%s\r\n"},
    {SETTING_MODEM_TIMEOUT, "modem_timeout", "modem_timeout=%s\r\n"},
    {SETTING_MISSION, "mission", "mission=%s\r\n"},
    {SETTING_COM_SPEED, "com_speed", "com_speed=%s\r\n"},
    {SETTING_COM_CHANNEL, "com_channel", "com_channel=%s\r\n"},
    {SETTING_PHONE_NUMBER, "phone_number", "phone_number=%s\r\n"},
};

// Looks key up and copies a found value into a field of field_size bytes; a longer value is
// cut to fit.
void load_text(const char *key, char *field, int field_size) {
    char value[CONFIG_VALUE_SIZE];
    if (config_lookup(config_name, key, value, sizeof value))
        settings_copy_text(field, field_size, value);
}

// Writes one formatted line; 1 when every byte of it reached the file.
int save_line(int fd, const char *line, int length) {
    if (length < 0 || length >= SAVE_LINE_SIZE)
        return 0; // cannot happen with bounded values, but a cut line would be a wrong file
    return dos_write(fd, line, unsigned(length)) == length;
}

int save_lines(int fd) {
    char line[SAVE_LINE_SIZE];
    for (const ConfigKey &k : config_keys) {
        int16_t row = settings_find(k.id);
        if (row < 0)
            return 0;
        int n = snprintf(line, sizeof line, k.format, settings_table[row].value);
        if (!save_line(fd, line, n))
            return 0;
    }
    for (int n = 1; n <= PHONE_ENTRIES; ++n) {
        const PhoneEntry &entry = phone_directory[n - 1];
        int length = snprintf(line, sizeof line, "phone_name_%d=%s\r\n", n, entry.name);
        if (!save_line(fd, line, length))
            return 0;
        length = snprintf(line, sizeof line, "phone_number_%d=%s\r\n", n, entry.number);
        if (!save_line(fd, line, length))
            return 0;
    }
    return 1;
}

} // namespace

int config_read_char(int fd, char *out) {
    if (config_read_pos >= config_read_count) {
        config_read_pos = 0;
        config_read_count = int16_t(dos_read(fd, config_read_buffer, sizeof config_read_buffer));
        if (config_read_count < 1)
            return 0;
    }
    *out = config_read_buffer[config_read_pos++];
    return 1;
}

int config_read_line(int fd, char *line, int size) {
    int pos = 0;
    for (;;) {
        line[pos] = '\0';
        char byte;
        if (!config_read_char(fd, &byte))
            return 0; // a last line without its end is never seen
        char c = char(byte & 0x7F);
        if (c == '\n' || c == '\0')
            return 1;
        // A line longer than the buffer keeps its first size - 1 characters; the rest is
        // dropped up to the line's end, so it is never read as a line of its own.
        if (c != '\r' && pos < size - 1)
            line[pos++] = c;
    }
}

int config_lookup(const char *file_name, const char *key, char *out, int out_size) {
    config_read_count = 0;
    config_read_pos = 0;
    int fd = dos_open(file_name);
    if (fd < 3)
        return 0;
    char line[CONFIG_LINE_SIZE];
    while (config_read_line(fd, line, sizeof line)) {
        if (line[0] == '#' || line[0] == '\0' || line[0] != key[0])
            continue;
        char *equals = strchr(line, '=');
        if (equals == nullptr)
            continue;
        *equals = '\0';
        if (strcmp(line, key) == 0) {
            settings_copy_text(out, out_size, equals + 1);
            dos_close(fd);
            return 1;
        }
    }
    dos_close(fd);
    return 0;
}

int config_load() {
    if (dos_access(config_name, DOS_EXISTS) != 0)
        return 0;
    for (const ConfigKey &k : config_keys) {
        int16_t row = settings_find(k.id);
        if (row >= 0)
            load_text(k.key, settings_table[row].value, settings_value_size(row));
    }
    char key[KEY_SIZE];
    for (int n = 1; n <= PHONE_ENTRIES; ++n) {
        snprintf(key, sizeof key, "phone_name_%d", n);
        load_text(key, phone_directory[n - 1].name, PHONE_TEXT_SIZE);
        snprintf(key, sizeof key, "phone_number_%d", n);
        load_text(key, phone_directory[n - 1].number, PHONE_TEXT_SIZE);
    }
    return 1;
}

int config_save() {
    // A file the user made read-only is left as it is, as an open for writing would refuse it.
    if (dos_access(config_name, DOS_EXISTS) == 0 && dos_access(config_name, DOS_WRITABLE) != 0)
        return 0;
    // The old file stays whole until the new one is complete on disk: a full disk or a failed
    // write costs the new settings, never the old ones.
    char temp_name[TEMP_NAME_SIZE] = "";
    int fd = dos_create_temp(temp_name, sizeof temp_name);
    if (fd < 0)
        return 0;
    if (!save_lines(fd) || dos_commit(fd) != 0) {
        dos_close(fd);
        dos_delete(temp_name);
        return 0;
    }
    dos_close(fd); // the bytes are committed; closing cannot lose them
    if (dos_rename(temp_name, config_name) != 0) {
        dos_delete(temp_name);
        return 0;
    }
    return 1;
}
