// The PC as the program sees it: ports, the interrupt flag and vectors, BIOS and DOS services,
// and real-mode memory. The program includes this header and nothing else of src/pc.
#pragma once

#include <cstdint>

// A real-mode far pointer. Interrupt vectors hold these; code_address() makes one for a handler.
struct FarPtr {
    uint16_t segment;
    uint16_t offset;
    bool operator==(const FarPtr &) const = default;
};

// The registers a BIOS or DOS interrupt reads and answers in. CX is ch:cl, DX is dh:dl.
struct Registers {
    uint8_t al, ah, bl, bh, cl, ch, dl, dh;
    uint16_t si, di;
};

// A handler taken through an interrupt vector. The PC saves IF, clears it, calls the handler
// and restores IF, as INT and IRET do.
using InterruptHandler = void (*)(Registers &regs);

// I/O bus. A port with no device reads FFh and drops writes.
uint8_t inp(uint16_t port);
void outp(uint16_t port, uint8_t value);

// CPU: the interrupt flag, software interrupts through the vector table, handler addresses.
void disable_interrupts();
void enable_interrupts();
void int86(int number, Registers &regs);
FarPtr code_address(InterruptHandler handler);

// Real-mode memory: linear address segment * 16 + offset, the offset wrapping at 64 KiB.
uint8_t peekb(uint16_t segment, uint16_t offset);
uint16_t peekw(uint16_t segment, uint16_t offset);
void pokeb(uint16_t segment, uint16_t offset, uint8_t value);
void pokew(uint16_t segment, uint16_t offset, uint16_t value);

// DOS: interrupt vectors (functions 35h and 25h).
FarPtr dos_get_vector(int number);
void dos_set_vector(int number, FarPtr handler);

// DOS: standard input status (function 0Bh): 1 when a keystroke waits. A pending Ctrl-C is taken
// from the keyboard and INT 23h runs first.
int dos_input_status();

// DOS file services. Handles are 5 and up; every call gives -1 on failure. A critical error
// (read-only file system, I/O error) goes through the INT 24h vector first, whose answer decides.
enum DosAccess { DOS_EXISTS = 0, DOS_WRITABLE = 2, DOS_READABLE = 4 };
int dos_access(const char *name, int mode); // 0 when allowed
int dos_open(const char *name);             // read-only; regular files only
int dos_create(const char *name);           // read-write, created (0666 less umask) or truncated
int dos_create_temp(char *path, int size);  // function 5Ah: path is a directory ending in '/' (or
                                            // nothing) and a name's start; gets the file's name
int dos_read(int handle, void *buffer, unsigned count);        // count, 0 at the end
int dos_write(int handle, const void *buffer, unsigned count); // count written
int dos_commit(int handle);                                    // flush to the disk (function 68h)
int dos_close(int handle);
int dos_delete(const char *name);
int dos_rename(const char *from, const char *to);         // replaces a target, keeping its mode
int dos_true_name(const char *name, char *out, int size); // function 60h: the full name, links
                                                          // followed; 0 when it fits

// DOS: why the last failed file call failed (function 59h): its code, and in text the host's
// own words for it, cut to size.
enum DosError {
    DOS_ERROR_NONE = 0x00,
    DOS_ERROR_FILE_NOT_FOUND = 0x02,
    DOS_ERROR_PATH_NOT_FOUND = 0x03,
    DOS_ERROR_TOO_MANY_OPEN_FILES = 0x04,
    DOS_ERROR_ACCESS_DENIED = 0x05,
    DOS_ERROR_INVALID_HANDLE = 0x06,
    DOS_ERROR_WRITE_PROTECTED = 0x13,
    DOS_ERROR_GENERAL_FAILURE = 0x1F,
    DOS_ERROR_DISK_FULL = 0x27,
};
int dos_last_error(char *text, int size);

// DOS processes. dos_spawn gives -1 when the program cannot be started, else its return value:
// exit code in the low byte, how it ended in the high byte (0 normal, 1 Ctrl-C, 2 otherwise).
int dos_spawn(const char *program, const char *const argv[]);
void dos_free_memory();
void dos_write_stdout(const char *text);
// Standard error. On the host both wait while the program holds the display.
void dos_write_stderr(const char *text);
[[noreturn]] void dos_exit(int status);

// Run by the PC when the host ends the program (SIGTERM, SIGHUP, SIGQUIT), before it exits
// with status 1. The program saves what it must; the PC hangs up and restores the terminal.
void dos_at_terminate(void (*routine)());
