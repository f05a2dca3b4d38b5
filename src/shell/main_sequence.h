// The program's entry point: start-up, the loop of configuration screen and sessions, the end.
#pragma once

int vtxlink_main();
