// The time of a config_load: 26 passes, each opening and reading a real vtxlink.cfg, over the
// saved defaults and over a file with every setting and directory text filled.
#include "pc/test/test_pc.h"
#include "settings/config_file.h"
#include "settings/settings.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Makes the longest text that a buffer of size bytes holds: size - 1 copies of c, then the
// terminating zero. With size 4 and 'x' that is "xxx"; size must be at least 1.
void fill(char *text, int size, char c) {
    memset(text, c, size_t(size - 1));
    text[size - 1] = '\0';
}

void load(benchmark::State &state, bool full) {
    pc::TestPc pc;
    char dir[] = "/tmp/vtxbenchXXXXXX";
    if (mkdtemp(dir) == nullptr || chdir(dir) != 0) {
        state.SkipWithError("no temporary directory");
        return;
    }
    settings_reset();
    if (full) {
        // The row with a null label ends the table.
        for (int16_t row = 0; settings_table[row].label != nullptr; ++row)
            fill(settings_table[row].value, settings_value_size(row), 'x');
        for (PhoneEntry &entry : phone_directory) {
            fill(entry.name, PHONE_TEXT_SIZE, 'n');
            fill(entry.number, PHONE_TEXT_SIZE, '5');
        }
    }
    // After a failed save the error keeps the timed loop from running a pass, and control still
    // reaches the cleanup below.
    if (config_save() != 1)
        state.SkipWithError("save failed");
    for (auto _ : state)
        benchmark::DoNotOptimize(config_load());
    // rmdir removes only an empty directory, so the file goes first, and the process leaves the
    // directory before it is removed.
    unlink("vtxlink.cfg");
    if (chdir("/") == 0)
        rmdir(dir);
}

void BM_ConfigLoadDefaults(benchmark::State &state) {
    load(state, false);
}
void BM_ConfigLoadEveryTextFull(benchmark::State &state) {
    load(state, true);
}

} // namespace

BENCHMARK(BM_ConfigLoadDefaults)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConfigLoadEveryTextFull)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
