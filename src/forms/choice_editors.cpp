// The settings whose values come from a fixed list, each edited with the pick list box.
#include "settings/field_editors.h"

#include "forms/pick_list.h"
#include "forms/value_copy.h"
#include "settings/settings.h"

namespace {

void edit_choice(const char *title, const char *const *choices, char *value, int width) {
    int chosen = pick_from_list(title, choices, value, -1);
    if (chosen >= 0)
        copy_into_value(value, width, choices[chosen]);
}

} // namespace

void edit_timeout(const char *, char *value, int width) {
    edit_choice("", timeout_choices, value, width);
}

void edit_com_channel(const char *label, char *value, int width) {
    edit_choice(label, com_channel_choices, value, width);
}

void edit_speed(const char *label, char *value, int width) {
    edit_choice(label, speed_choices, value, width);
}

void edit_mission(const char *label, char *value, int width) {
    edit_choice(label, mission_choices, value, width);
}
