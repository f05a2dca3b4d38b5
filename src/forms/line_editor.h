// The line editor box: edits one text in place; Enter keeps it, Esc gives back the old text.
#pragma once

void edit_line(const char *title, char *text, int width);
