// Where the vtxlink built with the benchmarks is: beside the benchmark's own executable.
#pragma once

#include <string>
#include <unistd.h>

inline std::string vtxlink_path() {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "vtxlink";
    self[n] = '\0';
    std::string path(self);
    return path.substr(0, path.rfind('/') + 1) + "vtxlink";
}
