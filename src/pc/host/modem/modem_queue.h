// The modem's three streams (to the computer, from the line, to the line) are rings of bytes:
// every buffer of the modem is one of these, so none can grow.
#pragma once

#include "pc/host/ring.h"

namespace pc {

template <size_t N> using ModemQueue = Ring<uint8_t, N>;

// What a call holds in each direction: a few tenths of a second at 115200 bit/s, and what the
// kernel's socket buffers hold beyond it keeps TCP's own flow control in charge.
using LineQueue = ModemQueue<4096>;

} // namespace pc
