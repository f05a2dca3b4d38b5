// Compiled as one of the program's sources, with VTX_PROBE_HEADER one header of src/pc: it
// builds with pc/pc.h and with nothing else of the PC.
#include VTX_PROBE_HEADER

int vtx_probe_anchor;
