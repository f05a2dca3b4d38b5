// The program's entry point: start-up, the loop of configuration screen and sessions, the end.
#pragma once

// Runs the whole program; it ends through dos_exit with status 1 and never returns.
int vtxlink_main();

int program_start();
void program_finish();
