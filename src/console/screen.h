// The text screen: cells in video memory (direct) or through the video BIOS.
#pragma once

// screen_init's choices: cells written to video memory or through the video BIOS; the video
// mode and the font as the display has them, or a mode and a font to set.
enum { SCREEN_BIOS = 0, SCREEN_DIRECT = 1 };
enum { SCREEN_KEEP_MODE = -1, SCREEN_KEEP_FONT = -1 };

int screen_init(int direct, int mode, int font);
int screen_restore();
int screen_columns();
int screen_rows();
void screen_set_colors(int foreground, int background);
void screen_clear();
void screen_fill(int x, int y, int width, int height);
void screen_put_char(int x, int y, int character);
void screen_put_string(int x, int y, const char *text);
void screen_put_centered(int y, const char *text);
void screen_set_cursor(int x, int y);
void screen_clear_to_eol(int x, int y);
void screen_clear_span(int x, int y, int count);
void screen_scroll_up(int x, int y, int width, int height);
void screen_scroll_down(int x, int y, int width, int height);
void beep();
