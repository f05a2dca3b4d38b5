// The configuration file: every key looked up by a pass of its own over the file, and the 26
// lines written to a temporary file that replaces vtxlink.cfg only once it is safely on disk.
// A file that could not be read whole at start-up is never replaced, and a save that fails
// says so on standard error.
#include "settings/config_file.h"

#include "pc/pc.h"
#include "settings/settings.h"

#include <cstdio>
#include <cstring>

char config_read_buffer[1024];
int16_t config_read_count;
int16_t config_read_pos;
int32_t config_read_total;

namespace {

const char config_name[] = "vtxlink.cfg";
const char temp_prefix[] = ".vtxlink.cfg."; // the PC adds six characters

enum {
    KEY_SIZE = 20,
    SAVE_LINE_SIZE = 130,
    PATH_SIZE = 256,
    ERROR_TEXT_SIZE = 64, // the host's words for an error
    REASON_SIZE = 128,
    MESSAGE_SIZE = 200,
    OLD_BYTES_SIZE = CONFIG_READ_LIMIT,
};

// What start-up made of the file: read whole (or absent), or why it must be kept as it is.
char load_problem[REASON_SIZE];

// The old file's bytes while it is rewritten in place, to be written back if that fails.
char old_bytes[OLD_BYTES_SIZE];

// Why the save failed, for the message.
char save_problem[REASON_SIZE];

// Notes the last DOS error as why the save failed; gives its DOS code.
int note_save_problem() {
    return dos_last_error(save_problem, ERROR_TEXT_SIZE);
}

// A temporary file that could not be made or filled for want of room or of permission on
// its directory: rewriting the file in place may still work.
int worth_rewriting_in_place(int dos_error) {
    return dos_error == DOS_ERROR_DISK_FULL || dos_error == DOS_ERROR_ACCESS_DENIED;
}

void tell_not_saved(const char *why) {
    char message[MESSAGE_SIZE];
    snprintf(message, sizeof message, "%s not saved: %s; your changes are lost\n", config_name,
             why);
    dos_write_stderr(message);
}

// Notes, once, why the file cannot be taken as read whole.
void note_load_problem(const char *what) {
    if (load_problem[0] != '\0')
        return;
    if (what != nullptr) {
        settings_copy_text(load_problem, sizeof load_problem, what);
        return;
    }
    char reason[ERROR_TEXT_SIZE];
    dos_last_error(reason, sizeof reason);
    snprintf(load_problem, sizeof load_problem, "it could not be read at start-up (%s)", reason);
}

// A timeout, as its buffer holds it, beyond what the session's 16-bit count holds is taken as
// the largest it holds.
void clamp_timeout(char *value, int size) {
    const char *p = value;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p == '+')
        ++p;
    int32_t number = 0;
    while (*p >= '0' && *p <= '9' && number <= 32767)
        number = number * 10 + (*p++ - '0');
    if (number > 32767)
        settings_copy_text(value, size, "32767");
}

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
    if (!config_lookup(config_name, key, value, sizeof value))
        return;
    settings_copy_text(field, field_size, value);
    int16_t timeout_row = settings_find(SETTING_MODEM_TIMEOUT);
    if (timeout_row >= 0 && field == settings_table[timeout_row].value)
        clamp_timeout(field, field_size);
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
        if (config_read_total >= CONFIG_READ_LIMIT) {
            config_read_count = 0;
            return 0; // no real configuration is this long: the rest is not looked at
        }
        config_read_count = int16_t(dos_read(fd, config_read_buffer, sizeof config_read_buffer));
        if (config_read_count < 1)
            return 0;
        config_read_total += config_read_count;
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
    config_read_total = 0;
    int fd = dos_open(file_name);
    if (fd < 3) {
        note_load_problem(nullptr);
        return 0;
    }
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
    if (config_read_count < 0)
        note_load_problem(nullptr);
    else if (config_read_total >= CONFIG_READ_LIMIT)
        note_load_problem("it is larger than 64 KiB and was read only in part");
    dos_close(fd);
    return 0;
}

int config_load() {
    load_problem[0] = '\0';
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

namespace {

// Into a fresh temporary file beside the file it replaces, then renamed over it: 1 saved; 0
// failed with the old file as it was; -1 the temporary file could not be made or filled, where
// rewriting in place may work.
int save_by_replacing(const char *target) {
    char temp_name[PATH_SIZE];
    const char *slash = strrchr(target, '/');
    int dir_length = slash == nullptr ? 0 : int(slash - target) + 1;
    if (snprintf(temp_name, sizeof temp_name, "%.*s%s", dir_length, target, temp_prefix) >=
        int(sizeof temp_name)) {
        settings_copy_text(save_problem, sizeof save_problem, "its directory's name is too long");
        return -1;
    }
    int fd = dos_create_temp(temp_name, sizeof temp_name);
    if (fd < 0)
        return worth_rewriting_in_place(note_save_problem()) ? -1 : 0;
    if (!save_lines(fd) || dos_commit(fd) != 0) {
        int error = note_save_problem();
        dos_close(fd);
        dos_delete(temp_name);
        return worth_rewriting_in_place(error) ? -1 : 0;
    }
    dos_close(fd); // the bytes are committed; closing cannot lose them
    if (dos_rename(temp_name, target) != 0) {
        note_save_problem();
        dos_delete(temp_name);
        return 0;
    }
    return 1;
}

// Reads the whole file into old_bytes; its length, or -1 when it cannot or does not fit.
int32_t read_old_bytes(const char *target) {
    int fd = dos_open(target);
    if (fd < 0) {
        note_save_problem();
        return -1;
    }
    int32_t length = 0;
    for (;;) {
        char probe;
        int room = OLD_BYTES_SIZE - length;
        int n =
            room > 0 ? dos_read(fd, old_bytes + length, unsigned(room)) : dos_read(fd, &probe, 1);
        if (n < 0)
            note_save_problem();
        if (n < 0 || (room == 0 && n > 0)) {
            if (n > 0)
                settings_copy_text(save_problem, sizeof save_problem, "it is too large to rewrite");
            dos_close(fd);
            return -1;
        }
        if (n == 0)
            break;
        length += n;
    }
    dos_close(fd);
    return length;
}

int write_all(int fd, const char *bytes, int32_t length) {
    for (int32_t done = 0; done < length;) {
        int32_t chunk = length - done > 4096 ? 4096 : length - done;
        if (dos_write(fd, bytes + done, unsigned(chunk)) != chunk)
            return 0;
        done += chunk;
    }
    return 1;
}

// The file rewritten where it is, its old bytes kept to be written back should that fail.
int save_in_place(const char *target) {
    int32_t old_length = read_old_bytes(target);
    if (old_length < 0)
        return 0;
    int fd = dos_create(target);
    if (fd < 0) {
        note_save_problem(); // a create that fails has not truncated the file
        return 0;
    }
    if (save_lines(fd) && dos_commit(fd) == 0) {
        dos_close(fd);
        return 1;
    }
    note_save_problem();
    dos_close(fd);
    fd = dos_create(target);
    int restored = fd >= 0 && write_all(fd, old_bytes, old_length) && dos_commit(fd) == 0;
    if (fd >= 0)
        dos_close(fd);
    if (!restored) {
        char why[ERROR_TEXT_SIZE];
        settings_copy_text(why, sizeof why, save_problem);
        snprintf(save_problem, sizeof save_problem, "%s, and the old file could not be put back",
                 why);
    }
    return 0;
}

} // namespace

int config_save() {
    if (load_problem[0] != '\0') {
        tell_not_saved(load_problem);
        return 0;
    }
    int exists = dos_access(config_name, DOS_EXISTS) == 0;
    // A file the user made read-only is left as it is, as an open for writing would refuse it.
    if (exists && dos_access(config_name, DOS_WRITABLE) != 0) {
        note_save_problem();
        tell_not_saved(save_problem);
        return 0;
    }
    // A link is saved through: the file that changes is the one it points at.
    char true_name[PATH_SIZE];
    const char *target = config_name;
    int saved = -1; // a file whose true name is not known is rewritten where it is
    if (!exists || dos_true_name(config_name, true_name, sizeof true_name) == 0) {
        if (exists)
            target = true_name;
        // The old file stays whole until the new one is complete on disk; only when no
        // temporary file can be had is it rewritten in place.
        saved = save_by_replacing(target);
    }
    if (saved < 0)
        saved = exists ? save_in_place(target) : 0;
    if (saved != 1)
        tell_not_saved(save_problem);
    return saved == 1;
}
