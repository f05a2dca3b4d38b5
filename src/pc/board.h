// The PC's hardware as both boots assemble it: the machine on a given clock, DOS's vectors, the
// video adapter, the keyboard, the 8259 and COM1 to COM4. What a boot adds is its own: the
// lines on the UARTs, the terminal, the file services.
#pragma once

#include "pc/bios_keyboard.h"
#include "pc/machine.h"
#include "pc/pic8259.h"
#include "pc/uart8250.h"
#include "pc/video_adapter.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace pc {

class Board {
  public:
    // COM1 to COM4 at the PC's addresses, on their usual IRQs until a boot says otherwise.
    static constexpr std::array<uint16_t, 4> kUartBases = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
    static constexpr std::array<int, 4> kUartIrqs = {4, 3, 4, 3};

    // Makes the machine the program's; type_ahead is the keyboard buffer's size.
    Board(std::unique_ptr<Clock> clock, size_t type_ahead);
    ~Board();
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    Machine &machine() { return *machine_; }
    VideoAdapter &video() { return *video_; }
    BiosKeyboard &keyboard() { return *keyboard_; }
    Pic8259 &pic() { return *pic_; }
    Uart8250 &uart(int n) { return *uarts_.at(size_t(n - 1)); } // n = 1 to 4

  protected:
    // Takes every line off its UART, so none outlives the UART it would talk to: a boot calls
    // it before its lines go.
    void unplug_lines();

    std::unique_ptr<Machine> machine_;
    std::unique_ptr<VideoAdapter> video_;
    std::unique_ptr<BiosKeyboard> keyboard_;
    std::unique_ptr<Pic8259> pic_;
    std::array<std::unique_ptr<Uart8250>, 4> uarts_;
};

} // namespace pc
