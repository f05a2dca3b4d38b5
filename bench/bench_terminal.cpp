// The terminal: bytes written for a full repaint of the configuration screen and of the closing
// notice, and for a change of one cell, in each colour depth; and the CPU that the real vtxlink
// uses while it waits 10 s for a key in a pseudo-terminal (the goal: under 1% of one core).
#include "console/screen.h"
#include "forms/config_screen.h"
#include "host_clocks.h"
#include "pc/host/terminal/terminal_renderer.h"
#include "pc/test/test_pc.h"
#include "settings/settings.h"
#include "shell/closing_screen.h"
#include "vtxlink_path.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

pc::ColourDepth depth_of(int64_t n) {
    return n == 24    ? pc::ColourDepth::TrueColour
           : n == 256 ? pc::ColourDepth::Ansi256
           : n == 16  ? pc::ColourDepth::Ansi16
                      : pc::ColourDepth::Ansi8;
}

// The configuration screen as the program paints it (Esc leaves it at once).
void paint_config_screen(pc::TestPc &pc) {
    settings_reset();
    screen_init(1, -1, -1);
    pc.press(27);
    config_screen();
}

void paint_closing_screen(pc::TestPc &) {
    for (int y = 0; y < CLOSING_ROWS; ++y)
        for (int x = 0; x < CLOSING_COLUMNS; ++x) {
            pokeb(0xB800, uint16_t(2 * (y * 80 + x)), closing_screen_image.cells[y][x][0]);
            pokeb(0xB800, uint16_t(2 * (y * 80 + x) + 1), closing_screen_image.cells[y][x][1]);
        }
}

void full_repaint(benchmark::State &state, void (*paint)(pc::TestPc &)) {
    pc::TestPc pc;
    paint(pc);
    pc::TerminalRenderer r;
    r.set_depth(depth_of(state.range(0)));
    std::string out;
    for (auto _ : state) {
        out.clear();
        r.invalidate();
        r.frame(pc.video(), out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = double(out.size());
}

void BM_FullRepaintConfigScreen(benchmark::State &state) {
    full_repaint(state, paint_config_screen);
}
void BM_FullRepaintClosingScreen(benchmark::State &state) {
    full_repaint(state, paint_closing_screen);
}

void BM_OneCellChange(benchmark::State &state) {
    pc::TestPc pc;
    paint_config_screen(pc);
    pc::TerminalRenderer r;
    r.set_depth(depth_of(state.range(0)));
    std::string out;
    r.frame(pc.video(), out);
    uint8_t ch = 'a';
    for (auto _ : state) {
        pokeb(0xB800, uint16_t(2 * (12 * 80 + 40)), ch = ch == 'a' ? 'b' : 'a');
        out.clear();
        r.frame(pc.video(), out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = double(out.size());
}

// The configuration screen's first paint and one selection move (Down), as a terminal of this
// size gets them: arguments columns, rows, colour depth.
void BM_FormFirstPaintAndMove(benchmark::State &state) {
    int columns = int(state.range(0)), rows = int(state.range(1));
    std::string first, move;
    for (auto _ : state) {
        pc::TerminalRenderer r;
        r.set_depth(depth_of(state.range(2)));
        r.set_size(columns, rows);
        r.set_cursor_style(true);
        first.clear();
        move.clear();
        {
            pc::TestPc pc;
            paint_config_screen(pc);
            r.frame(pc.video(), first);
        }
        {
            pc::TestPc pc;
            settings_reset();
            screen_init(1, -1, -1);
            pc.press(256 + 0x50); // Down, then Esc leaves the form as it stands
            pc.press(27);
            config_screen();
            r.frame(pc.video(), move);
        }
        benchmark::DoNotOptimize(move.data());
    }
    state.counters["first_paint_bytes"] = double(first.size());
    state.counters["move_bytes"] = double(move.size());
}

// --- the real binary, idle ------------------------------------------------------------

// Reads what the child writes for a while, so it never blocks on a full terminal.
void drain_for(int master, int milliseconds) {
    char buffer[4096];
    for (int waited = 0; waited < milliseconds; waited += 100) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) > 0 && read(master, buffer, sizeof buffer) <= 0)
            return;
    }
}

void BM_IdleCpuWaitingForAKey(benchmark::State &state) {
    char dir[] = "/tmp/vtxbenchXXXXXX";
    if (mkdtemp(dir) == nullptr) {
        state.SkipWithError("no temporary directory");
        return;
    }
    std::string binary = vtxlink_path();
    double percent = -1;
    for (auto _ : state) {
        winsize ws{};
        ws.ws_col = 80;
        ws.ws_row = 25;
        int master = -1;
        pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
        if (pid == 0) {
            if (chdir(dir) != 0)
                _exit(127);
            setenv("TERM", "xterm-256color", 1);
            execl(binary.c_str(), "vtxlink", static_cast<char *>(nullptr));
            _exit(127);
        }
        if (pid < 0) {
            state.SkipWithError("forkpty failed");
            return;
        }
        drain_for(master, 1000); // start-up and the first frame
        double before = process_cpu_seconds(pid);
        drain_for(master, 10000);
        double after = process_cpu_seconds(pid);
        kill(pid, SIGTERM);
        drain_for(master, 300);
        int status = 0;
        waitpid(pid, &status, 0);
        close(master);
        if (before < 0 || after < 0) {
            state.SkipWithError("vtxlink did not run");
            return;
        }
        percent = (after - before) / 10.0 * 100.0;
    }
    state.counters["cpu_percent"] = percent;
    std::string cleanup = std::string("rm -rf ") + dir;
    if (system(cleanup.c_str()) != 0)
        state.SkipWithError("cleanup failed");
}

} // namespace

BENCHMARK(BM_FullRepaintConfigScreen)->Arg(24)->Arg(256)->Arg(16)->Arg(8);
BENCHMARK(BM_FullRepaintClosingScreen)->Arg(24)->Arg(16)->Arg(8);
BENCHMARK(BM_OneCellChange)->Arg(24)->Arg(16)->Arg(8);
BENCHMARK(BM_FormFirstPaintAndMove)
    ->Args({80, 25, 24})
    ->Args({80, 23, 24})
    ->Args({60, 10, 24})
    ->Args({80, 25, 256})
    ->Args({80, 23, 256})
    ->Args({60, 10, 256})
    ->Args({80, 25, 16})
    ->Args({80, 23, 16})
    ->Args({60, 10, 16});
BENCHMARK(BM_IdleCpuWaitingForAKey)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
