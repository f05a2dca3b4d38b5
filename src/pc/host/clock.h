// The host's clock: monotonic time, and waiting in ppoll() on the watched descriptors.
#pragma once

#include "pc/machine.h"

namespace pc {

class HostClock : public Clock {
  public:
    HostClock();
    uint64_t now_us() override;
    void wait(Machine &m, uint64_t deadline_us) override;
    bool waits_for_ever() const override { return true; }
    // How late a UART's characters after the first of a run may come, all that are due at
    // once: some 115 at 115200 bit/s, about what a serial device hands over at a time.
    static constexpr uint64_t kBatchUs = 10000;
    // Entry points between two clock reads while the program is busy: a read costs as much as
    // an entry point's own work, and an event a few entry points late is under a microsecond.
    static constexpr unsigned kClockStride = 16;
    // Microseconds since local midnight now, to start the BIOS tick count from.
    static uint64_t time_of_day_us();

  private:
    uint64_t start_ns_;
};

} // namespace pc
