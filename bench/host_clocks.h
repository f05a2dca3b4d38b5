// The host's clocks for the benchmarks: wall time, this thread's CPU, another process's CPU.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

inline double wall_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

inline double thread_cpu_seconds() {
    rusage r;
    getrusage(RUSAGE_THREAD, &r);
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// CPU a process has had so far, in seconds, from the scheduler's nanosecond count (the
// tick-based figures in /proc/PID/stat cannot see less than 10 ms); -1 once it is gone.
inline double process_cpu_seconds(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/schedstat";
    FILE *f = fopen(path.c_str(), "r");
    if (f == nullptr)
        return -1;
    unsigned long long ns = 0;
    int got = fscanf(f, "%llu", &ns);
    fclose(f);
    return got == 1 ? double(ns) / 1e9 : -1;
}

// A field of /proc/PID/FILE ("status", "io", "smaps_rollup") as a number; -1 if absent.
inline double process_field(pid_t pid, const char *file, const char *name) {
    std::string path = "/proc/" + std::to_string(pid) + "/" + file;
    FILE *f = fopen(path.c_str(), "r");
    if (f == nullptr)
        return -1;
    char line[256];
    double value = -1;
    size_t length = strlen(name);
    while (fgets(line, sizeof line, f))
        if (strncmp(line, name, length) == 0 && line[length] == ':') {
            value = atof(line + length + 1);
            break;
        }
    fclose(f);
    return value;
}

// A field of /proc/PID/status ("voluntary_ctxt_switches", "VmHWM").
inline double process_status_field(pid_t pid, const char *name) {
    return process_field(pid, "status", name);
}

// Times a process has gone to sleep and been woken: its voluntary context switches.
inline double process_wakeups(pid_t pid) {
    return process_status_field(pid, "voluntary_ctxt_switches");
}
