#include "shell/main_sequence.h"

#include "pc/pc.h"

int vtxlink_main() { dos_exit(1); }
