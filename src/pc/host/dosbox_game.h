// A DOS vtx.com (the real game) run in DOSBox: a private directory with our configuration, the
// game's COM port a null-modem client of a loopback listener of this run alone, and the relay
// between that connection and the live line while DOSBox runs.
#pragma once

#include <string>

namespace pc {

struct DosGameRun {
    const char *path;        // the vtx.com found
    const char *const *argv; // vtx.com PORTX 3F8,4 DUEL
    int live_fd = -1;        // the call's socket or the serial device, or -1
    bool telnet = false;     // the call is telnet-framed: the game gets its data only
};

// The DOS return value as for a host game: -1 when DOSBox cannot run (not installed, no
// display), else the game's value, or 2 in the high byte when it never gave one (DOSBox closed
// or killed). problem, when not empty, is the line to tell on standard error once the terminal
// is handed back. ending_signal: a SIGTERM or SIGHUP that came while DOSBox ran, or 0.
int run_dos_game(const DosGameRun &run, std::string &problem, int &ending_signal);

// What the autoexec's batch file looks like for these arguments (tests read it).
std::string dos_run_batch(const char *const argv[]);

} // namespace pc
