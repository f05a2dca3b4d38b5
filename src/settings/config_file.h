// The configuration file vtxlink.cfg: read key by key over the defaults, written anew at exit.
#pragma once

#include <cstdint>

extern char config_read_buffer[1024];
extern int16_t config_read_count;
extern int16_t config_read_pos;

int config_load();
int config_save();
int config_lookup(const char *file_name, const char *key, char *out);
int config_read_line(int fd, char *line);
int config_read_char(int fd, char *out);
