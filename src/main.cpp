// vtxlink: the program on the PC of this host.
#include "pc/host/host_pc.h"
#include "shell/main_sequence.h"

int main() {
    pc::HostPc pc;
    return vtxlink_main();
}
