// One modem session: the options menu, the port, the modem dialogue and the connect wait.
#pragma once

#include <cstdint>

enum SessionMode { SESSION_DIAL = 0, SESSION_AUTO_ANSWER = 1, SESSION_MANUAL_ANSWER = 2 };

int16_t run_session();
