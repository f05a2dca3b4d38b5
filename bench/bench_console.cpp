// The console: the CPU that the host PC spends while the program busy-waits on the tick count
// (delay_seconds, as the session's pauses do), and the time of a full-screen clear and of the
// closing notice's paint, cell by cell, in each output form.
#include "console/screen.h"
#include "console/ticks.h"
#include "pc/host/host_pc.h"
#include "pc/test/test_pc.h"
#include "shell/closing_screen.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

double seconds(const timeval &t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

// The real host PC in a child without a controlling terminal, so no terminal is taken; the
// child's CPU time against the wall time of its wait.
void BM_CpuDuringDelaySeconds(benchmark::State &state) {
    const int16_t wait = int16_t(state.range(0));
    for (auto _ : state) {
        timespec start{}, end{};
        clock_gettime(CLOCK_MONOTONIC, &start);
        pid_t child = fork();
        if (child == 0) {
            setsid();
            pc::HostPc pc;
            delay_seconds(wait);
            _exit(0);
        }
        int status = 0;
        rusage usage{};
        wait4(child, &status, 0, &usage);
        clock_gettime(CLOCK_MONOTONIC, &end);
        double wall = double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) / 1e9;
        double cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
        state.SetIterationTime(wall);
        state.counters["cpu_s"] = cpu;
        state.counters["cpu_percent"] = 100.0 * cpu / wall;
    }
}

void BM_ScreenClear(benchmark::State &state) {
    pc::TestPc pc;
    screen_init(int(state.range(0)), -1, -1);
    for (auto _ : state)
        screen_clear();
}

void BM_ClosingScreenPaint(benchmark::State &state) {
    pc::TestPc pc;
    screen_init(int(state.range(0)), -1, -1);
    for (auto _ : state)
        for (int r = 0; r < CLOSING_ROWS - 1; ++r)
            for (int x = 0; x < CLOSING_COLUMNS; ++x) {
                uint8_t a = closing_screen_image.cells[r][x][1];
                screen_set_colors(a & 0x0F, a >> 4);
                screen_put_char(x, r + 1, closing_screen_image.cells[r][x][0]);
            }
}

} // namespace

BENCHMARK(BM_CpuDuringDelaySeconds)
    ->Arg(2)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_ScreenClear)->ArgName("direct")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClosingScreenPaint)->ArgName("direct")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
