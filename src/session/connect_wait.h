// Waiting for the modem's connect response, with a time limit and an Esc abort.
#pragma once

#include <cstdint>

enum ConnectOutcome { CONNECT_MADE, CONNECT_TIMED_OUT, CONNECT_ABORTED };

// Reads received bytes until they end with response, the timeout (seconds, 18 ticks each) runs
// out or Esc is pressed. Other keys are read and dropped.
ConnectOutcome wait_for_connect(const char *response, int16_t timeout);
