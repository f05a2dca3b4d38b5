// DOS on the PC: vectors, input status and Ctrl-C, processes, standard output, the end.
#include "pc/escape_controls.h"
#include "pc/machine.h"

namespace pc {

namespace {

// DOS's own Ctrl-C handler ends the program.
void default_break_handler(Registers &) {
    machine().exit(1);
}

// DOS's own critical error handler asks "Abort, Retry, Fail?"; the file services answer.
void default_critical_handler(Registers &regs) {
    constexpr uint8_t kFail = 3;
    FileServices *files = machine().files;
    regs.al = files ? files->critical_prompt(uint8_t(regs.di & 0xFF)) : kFail;
}

} // namespace

void install_dos(Machine &m) {
    m.set_vector(0x23, m.rom_address(default_break_handler));
    m.set_vector(0x24, m.rom_address(default_critical_handler));
}

void Machine::write_stdout(const char *text, size_t length) {
    if (output)
        output->write_stdout(std::string(text, length));
}

// Problems often quote what a file or a peer said: none of it may steer the terminal.
void Machine::report(const std::string &line) {
    if (output)
        output->write_stderr(escape_controls(line) + "\n");
}

void Machine::hand_back_output() {
    if (output)
        output->hand_back();
}

} // namespace pc

using pc::machine;

FarPtr dos_get_vector(int number) {
    return machine().vector(number);
}

void dos_set_vector(int number, FarPtr handler) {
    machine().changed();
    machine().set_vector(number, handler);
}

int dos_input_status() {
    pc::Machine &m = machine();
    m.poll(pc::POLL_INPUT_STATUS);
    m.run_due_events();
    m.service_interrupts();
    if (m.keyboard == nullptr)
        return 0;
    bool ctrl_c = m.keyboard->has_key() && (m.keyboard->peek_key() & 0xFF) == 0x03;
    if (ctrl_c)
        m.keyboard->take_key();
    if (m.keyboard->take_break() || ctrl_c) {
        Registers regs{};
        m.interrupt(0x23, regs);
    }
    return m.keyboard->has_key() ? 1 : 0;
}

int dos_spawn(const char *program, const char *const argv[]) {
    pc::Machine &m = machine();
    m.changed();
    return m.spawner ? m.spawner(program, argv) : -1;
}

void dos_free_memory() {} // the program's memory is its own; nothing to give back here

void dos_write_stdout(const char *text) {
    size_t n = 0;
    while (text[n] != '\0')
        ++n;
    machine().write_stdout(text, n);
}

void dos_write_stderr(const char *text) {
    if (pc::StandardOutput *output = machine().output)
        output->write_stderr(pc::escape_controls(text, true));
}

void dos_exit(int status) {
    machine().exit(status);
}

void dos_at_terminate(void (*routine)()) {
    pc::Machine &m = machine();
    // A signal already taken ends the program with what was to be kept when it came.
    m.poll_descriptors(0);
    m.terminate_routine = routine;
}
