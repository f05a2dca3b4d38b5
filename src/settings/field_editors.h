// The editors the settings table's rows name (see FieldEditor). The table holds them and the
// forms implement them, so the settings need nothing of the forms.
#pragma once

// The line editor box: edits one text in place; Enter keeps it, Esc gives back the old text.
void edit_line(const char *title, char *text, int width);

// The settings whose values come from a fixed list, each edited with the pick list box.
void edit_timeout(const char *label, char *value, int width);
void edit_com_channel(const char *label, char *value, int width);
void edit_speed(const char *label, char *value, int width);
void edit_mission(const char *label, char *value, int width);

// The telephone directory screen, the editor of the telephone number row.
void phone_directory_screen(const char *label, char *value, int width);

// The start row: asks the configuration screen to start a session.
void request_session_start(const char *label, char *value, int width);
