/*
 * Takes one modem session from the options menu to the connected path. The settings table supplies
 * the port, the speed and the modem commands as text. The port is opened and its line parameters
 * set before the modem gets its initialization command, and the command for the chosen mode
 * follows that. Once the port is open, a failure or an abort here closes it and returns 0, while a
 * successful connect goes on to run_connected_path with the port still open.
 */
#include "session/run_session.h"

#include "console/colors.h"
#include "console/screen.h"
#include "console/ticks.h"
#include "forms/error_box.h"
#include "forms/pick_list.h"
#include "serial/serial.h"
#include "session/channel_text.h"
#include "session/connect_wait.h"
#include "session/connected_path.h"
#include "session/modem_send_string.h"
#include "session/status_lines.h"
#include "settings/settings.h"

#include <cstring>

namespace {

enum { COMMAND_TEXT_SIZE = 128 };

// In SessionMode order, because run_session casts the picked index to that enum; the last text,
// index 3, lies beyond it and simply returns.
const char *const session_options[] = {
    "Initiate a call to another computer",
    "Wait for a call from another computer (auto-answer)",
    "Answer a call from another computer (manual answer)",
    "Return to configuration screen",
    nullptr,
};

char command_text[COMMAND_TEXT_SIZE];

// Needs an id that has a row: settings_find gives -1 for a missing one, which is no valid index.
const char *setting(SettingId id) {
    return settings_table[settings_find(id)].value;
}

void blank_form_area() {
    screen_set_colors(WHITE, BLUE);
    screen_fill(0, 2, screen_columns(), screen_rows() - 4);
}

// Appends text to the command text, cut so that a carriage return still fits after it.
void append_command(const char *text) {
    size_t used = strlen(command_text);
    // With "ATDT" already in place, 128 - 2 - 4 leaves room for 122 characters; the two bytes held
    // back are for the carriage return and the NUL.
    size_t room = sizeof command_text - 2 - used;
    strncat(command_text, text, room);
}

void build_call_command(SessionMode mode) {
    // The buffer outlives a session, so the previous command must be cleared before appending.
    command_text[0] = '\0';
    if (mode == SESSION_MANUAL_ANSWER) {
        append_command(setting(SETTING_MODEM_ANSWER));
    } else if (mode == SESSION_AUTO_ANSWER) {
        append_command(setting(SETTING_MODEM_AUTOANSWER));
    } else {
        append_command(setting(SETTING_MODEM_DIAL));
        append_command(setting(SETTING_PHONE_NUMBER));
    }
}

const char *call_command_format(SessionMode mode) {
    if (mode == SESSION_MANUAL_ANSWER)
        return "Sending modem manual answer command \"%s\"";
    if (mode == SESSION_AUTO_ANSWER)
        return "Sending modem auto-answer command \"%s\"";
    return "Sending modem dial command \"%s\"";
}

// For failures after the port is open; the constant 0 lets run_session return the call directly.
int16_t fail_and_hang_up(const char *message) {
    show_error(message, nullptr);
    serial_send_break();
    serial_close();
    return 0;
}

} // namespace

int16_t run_session() {
    blank_form_area();
    int choice = pick_from_list(" Session Options ", session_options, "", KEY_ESC);
    if (choice < 0 || choice > SESSION_MANUAL_ANSWER)
        return 0;
    SessionMode mode = SessionMode(choice);

    int16_t channel, irq;
    uint16_t port;
    parse_channel_text(setting(SETTING_COM_CHANNEL), &channel, &port, &irq);
    int32_t speed = decimal_value(setting(SETTING_COM_SPEED));

    blank_form_area();
    // The row persists between sessions, so each one starts again at the top.
    status_row = STATUS_FIRST_ROW;
    status_line(0, "Channel configuration:  COM%d speed=%ld port=%03X IRQ=%d", int(channel),
                long(speed), unsigned(port), int(irq));
    serial_set_port(channel, int16_t(port), irq);
    if (!serial_open(channel)) {
        show_error("Failed initializing communication channel", nullptr);
        return 0;
    }
    if (!serial_set_line(speed, 8, 1, PARITY_NONE)) {
        show_error("Failed initializing communication parameters", nullptr);
        serial_close();
        return 0;
    }

    const char *init = setting(SETTING_MODEM_INIT);
    status_line(1, "Sending modem initialization command \"%s\"", init);
    if (!modem_send_string(init) || !modem_send_string("\r"))
        return fail_and_hang_up("Failed sending initialization command to modem");
    delay_seconds(2);

    build_call_command(mode);
    // Shown before the carriage return is appended, which keeps it off the screen.
    status_line(1, call_command_format(mode), command_text);
    strcat(command_text, "\r");
    if (!modem_send_string(command_text))
        return fail_and_hang_up("Failed sending command to modem");
    delay_seconds(1);
    status_line(1, "Press ESC to abort connection");
    status_line(1, "Waiting for modem to connect...");

    // The 16-bit count is why config loading clamps a larger timeout to 32767.
    int16_t timeout = int16_t(decimal_value(setting(SETTING_MODEM_TIMEOUT)));
    ConnectOutcome outcome = wait_for_connect(setting(SETTING_MODEM_CONNECT), timeout);
    if (outcome == CONNECT_ABORTED) {
        status_line(1, "Connection aborted by user");
        serial_send_break();
        serial_close();
        delay_seconds(2);
        return 0;
    }
    if (outcome == CONNECT_TIMED_OUT)
        return fail_and_hang_up("Timed out waiting for modem to connect");
    return run_connected_path(port, irq);
}
