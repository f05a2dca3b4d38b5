// The program's INT 24h (critical error) and INT 23h (Ctrl-C, Ctrl-Break) hooks.
#pragma once

#include "pc/pc.h"

// The vectors as they were before install_dos_hooks replaced them.
extern FarPtr kept_critical_error_vector;
extern FarPtr kept_break_vector;

void install_dos_hooks();
void remove_dos_hooks();
void critical_error_hook(Registers &regs);
void break_hook(Registers &regs);
