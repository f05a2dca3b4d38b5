// The line editor box (edit_line, one of the rows' editors) as the rest of the program sees it.
#pragma once

// An open box gives its text back as Esc would, so that an end from outside saves only what
// the user confirmed. Nothing happens when no box is open.
void line_editor_give_back();
