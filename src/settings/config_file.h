// The configuration file vtxlink.cfg: read key by key over the defaults, written anew at exit.
// A file that exists but cannot be read whole is never replaced; a save that fails says why on
// standard error.
#pragma once

#include <cstdint>

// The working buffers: one line of the file without its end (129 characters and the NUL), and
// one value found by a lookup.
enum { CONFIG_LINE_SIZE = 130, CONFIG_VALUE_SIZE = 130 };

// The most one pass reads; the real file is under 600 bytes.
enum { CONFIG_READ_LIMIT = 65536 };

extern char config_read_buffer[1024];
extern int16_t config_read_count;
extern int16_t config_read_pos;
extern int32_t config_read_total; // bytes read by this pass

int config_load();
int config_save();
// out has room for out_size bytes; a longer value is cut to fit.
int config_lookup(const char *file_name, const char *key, char *out, int out_size);
// line has room for size bytes; a longer line is cut to fit and the rest of it skipped.
int config_read_line(int fd, char *line, int size);
int config_read_char(int fd, char *out);
