// Empty editors so the settings table links before the forms exist. The forms replace this
// file: delete it when edit_line and the others are defined in src/forms.
#include "forms/config_screen.h"
#include "forms/line_editor.h"
#include "forms/phone_directory.h"
#include "forms/pick_list.h"

void edit_line(const char *, char *, int) {}
void edit_timeout(const char *, char *, int) {}
void edit_com_channel(const char *, char *, int) {}
void edit_speed(const char *, char *, int) {}
void edit_mission(const char *, char *, int) {}
void phone_directory_screen(const char *, char *, int) {}
void request_session_start(const char *, char *, int) {}
