// The line editor box: edits one text in place; Enter keeps it, Esc gives back the old text.
#pragma once

void edit_line(const char *title, char *text, int width);

// An open box gives its text back as Esc would, so that an end from outside saves only what
// the user confirmed. Nothing happens when no box is open.
void line_editor_give_back();
