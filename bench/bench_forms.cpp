// Bytes the terminal receives from the forms: one selection move (Down) on the configuration
// screen, and the repaint when an editor closes and the form comes back. Each frame is the
// renderer's diff, taken as on the host whenever the PC waits for a key.
#include "console/keyboard.h"
#include "console/screen.h"
#include "forms/config_screen.h"
#include "pc/host/terminal/terminal_renderer.h"
#include "pc/test/test_pc.h"
#include "settings/settings.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Runs the configuration screen on the keys and gives the bytes of the frames drawn after each
// key was read: entry k holds what went out between reading key k and the wait that followed.
std::vector<size_t> frame_bytes(pc::ColourDepth depth, const std::vector<int> &keys) {
    pc::TestPc pc;
    settings_reset();
    std::vector<size_t> bytes(keys.size() + 1, 0);
    if (screen_init(1, -1, -1) != 1)
        return bytes;
    pc::TerminalRenderer renderer;
    renderer.set_size(80, 25);
    renderer.set_depth(depth);
    std::string out;
    pc.machine().before_wait.push_back([&] {
        out.clear();
        renderer.frame(pc.video(), out);
        bytes[keys.size() - pc.keys_left()] += out.size();
    });
    uint64_t at = 0;
    for (int key : keys)
        pc.press_at(at += 1000, key);
    config_screen();
    return bytes;
}

std::vector<int> downs(int n) {
    return std::vector<int>(size_t(n), KEY_DOWN);
}

void report(benchmark::State &state, const std::vector<int> &keys, size_t key_index) {
    size_t bytes = 0;
    for (auto _ : state)
        bytes = frame_bytes(pc::ColourDepth(state.range(0)), keys)[key_index];
    state.counters["bytes"] = double(bytes);
}

// Down from the first row to the second: two rows drawn again, the marks and the cursor move.
void BM_SelectionMove(benchmark::State &state) {
    report(state, {KEY_DOWN, KEY_ESC}, 1);
}

// Enter and Esc in the line editor of the first row: the form area drawn again over the box.
void BM_RepaintAfterLineEditor(benchmark::State &state) {
    report(state, {KEY_ENTER, KEY_ESC, KEY_ESC}, 2);
}

// The speed row's pick list, closed with Esc.
void BM_RepaintAfterPickList(benchmark::State &state) {
    std::vector<int> keys = downs(7);
    keys.insert(keys.end(), {KEY_ENTER, KEY_ESC, KEY_ESC});
    report(state, keys, 9);
}

// The directory screen fills the whole form area; F10 brings the form back.
void BM_RepaintAfterDirectory(benchmark::State &state) {
    std::vector<int> keys = downs(9);
    keys.insert(keys.end(), {KEY_ENTER, KEY_F10, KEY_ESC});
    report(state, keys, 11);
}

// The whole screen the first time, for scale.
void BM_FirstPaint(benchmark::State &state) {
    report(state, {KEY_ESC}, 0);
}

void depths(benchmark::internal::Benchmark *b) {
    b->ArgName("depth");
    b->Arg(int(pc::ColourDepth::TrueColour));
    b->Arg(int(pc::ColourDepth::Ansi16));
}

BENCHMARK(BM_SelectionMove)->Apply(depths);
BENCHMARK(BM_RepaintAfterLineEditor)->Apply(depths);
BENCHMARK(BM_RepaintAfterPickList)->Apply(depths);
BENCHMARK(BM_RepaintAfterDirectory)->Apply(depths);
BENCHMARK(BM_FirstPaint)->Apply(depths);

} // namespace

BENCHMARK_MAIN();
