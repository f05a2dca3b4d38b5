// The host's clocks for the benchmarks: wall time, this thread's CPU, another process's CPU.
#pragma once

#include <cstdio>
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

// User and system CPU of a process so far, in seconds; -1 once it is gone.
inline double process_cpu_seconds(pid_t pid) {
    std::string stat_path = "/proc/" + std::to_string(pid) + "/stat";
    FILE *f = fopen(stat_path.c_str(), "r");
    if (f == nullptr)
        return -1;
    char buffer[2048];
    size_t n = fread(buffer, 1, sizeof buffer - 1, f);
    fclose(f);
    buffer[n] = '\0';
    const char *p = strrchr(buffer, ')'); // the name may hold spaces
    unsigned long utime = 0, stime = 0;
    if (p == nullptr ||
        sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
        return -1;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}
