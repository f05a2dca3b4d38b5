// The pick list box: one choice out of a list of texts.
#pragma once

// The chosen index, the initial selection on Esc, or -1 on the cancel key.
int pick_from_list(const char *title, const char *const *choices, const char *current,
                   int cancel_key);
