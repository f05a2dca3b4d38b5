// DOS on the PC: vectors, input status and Ctrl-C, processes, standard output, the end.
#include "pc/machine.h"

#include <unistd.h>

namespace pc {

namespace {

// DOS's own Ctrl-C handler ends the program.
void default_break_handler(Registers &) {
    machine().exit(1);
}

// DOS's own critical error handler would ask "Abort, Retry, Fail?". Nobody can answer it here,
// so it fails the call, and says so once the terminal is free.
void default_critical_handler(Registers &regs) {
    ++machine().critical_prompts;
    machine().report("vtxlink: critical error " + std::to_string(regs.di & 0xFF) +
                     " on a file, answered Fail");
    regs.al = 3;
}

void write_all(int fd, const std::string &text) {
    for (size_t done = 0; done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

} // namespace

void install_dos(Machine &m) {
    m.set_vector(0x23, m.rom_address(default_break_handler));
    m.set_vector(0x24, m.rom_address(default_critical_handler));
}

void Machine::write_stdout(const char *text, size_t length) {
    if (capture_output)
        captured_stdout.append(text, length);
    else if (display_held)
        held_stdout_.append(text, length);
    else
        write_all(1, std::string(text, length));
}

void Machine::report(const std::string &line) {
    if (capture_output)
        captured_stderr += line + "\n";
    else
        held_stderr_ += line + "\n";
    if (!capture_output && !display_held)
        hand_back_output();
}

void Machine::hand_back_output() {
    write_all(1, held_stdout_);
    write_all(2, held_stderr_);
    held_stdout_.clear();
    held_stderr_.clear();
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

void dos_exit(int status) {
    machine().exit(status);
}

void dos_at_terminate(void (*routine)()) {
    machine().terminate_routine = routine;
}
