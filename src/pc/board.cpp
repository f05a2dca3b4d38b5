/*
 * Builds the PC's devices around one machine and takes them down in the opposite order, so that
 * each device goes while the machine it was given still exists.
 */
#include "pc/board.h"

namespace pc {

Board::Board(std::unique_ptr<Clock> clock, size_t type_ahead) {
    machine_ = std::make_unique<Machine>(std::move(clock));
    set_machine(machine_.get());
    install_dos(*machine_);
    video_ = std::make_unique<VideoAdapter>(*machine_);
    keyboard_ = std::make_unique<BiosKeyboard>(*machine_, type_ahead);
    pic_ = std::make_unique<Pic8259>(*machine_);
    machine_->set_interrupt_controller(pic_.get());
    machine_->map_ports(Pic8259::kBase, 2, pic_.get());
    for (size_t i = 0; i < uarts_.size(); ++i)
        uarts_[i] = std::make_unique<Uart8250>(*machine_, kUartBases[i], pic_.get(), kUartIrqs[i]);
}

void Board::unplug_lines() {
    for (auto &uart : uarts_)
        uart->attach(nullptr);
}

Board::~Board() {
    unplug_lines();
    uarts_ = {};
    // The UARTs, which were given the 8259's pointer, are gone by now; the machine drops its own
    // before the 8259 is freed.
    machine_->set_interrupt_controller(nullptr);
    pic_.reset();
    keyboard_.reset();
    video_.reset();
    set_machine(nullptr);
}

} // namespace pc
