// The two DOS hooks: a critical error fails the DOS call without DOS's own prompt, and
// Ctrl-C or Ctrl-Break is ignored.
#include "shell/dos_hooks.h"

namespace {

constexpr int kCriticalErrorVector = 0x24;
constexpr int kBreakVector = 0x23;
constexpr uint8_t kFailAnswer = 3;

} // namespace

FarPtr kept_critical_error_vector;
FarPtr kept_break_vector;

void install_dos_hooks() {
    disable_interrupts();
    kept_critical_error_vector = dos_get_vector(kCriticalErrorVector);
    dos_set_vector(kCriticalErrorVector, code_address(critical_error_hook));
    kept_break_vector = dos_get_vector(kBreakVector);
    dos_set_vector(kBreakVector, code_address(break_hook));
    enable_interrupts();
}

void remove_dos_hooks() {
    dos_set_vector(kCriticalErrorVector, kept_critical_error_vector);
    dos_set_vector(kBreakVector, kept_break_vector);
}

void critical_error_hook(Registers &regs) {
    regs.al = kFailAnswer;
}

void break_hook(Registers &) {}
