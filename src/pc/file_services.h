// What DOS's file services stand on: the host's files, or a test's faulting stand-in. The DOS
// layer keeps the handles, routes critical errors through INT 24h and remembers the last error.
#pragma once

#include <cstdint>
#include <string>

namespace pc {

// errno for a name that is there but is no regular file (a FIFO, a device, a directory).
constexpr int kNotRegularFile = 0x10000;

// Each call gives its result, or -1 with errno set. Descriptors are the service's own.
class FileServices {
  public:
    virtual ~FileServices() = default;
    virtual int access(const char *name, int mode) = 0; // DosAccess bits; 0 when allowed
    virtual int open(const char *name) = 0;             // regular files only, read-only
    virtual int create(const char *name) = 0;           // regular files only, truncated
    // prefix: a directory ending in '/' (or nothing) and the start of a name; gets the name.
    virtual int create_temp(std::string &prefix) = 0;
    virtual int read(int fd, void *buffer, unsigned count) = 0;
    // A full disk gives a short count (possibly 0) and errno ENOSPC.
    virtual int write(int fd, const void *buffer, unsigned count) = 0;
    virtual int commit(int fd) = 0;
    virtual int close(int fd) = 0;
    virtual int remove(const char *name) = 0;
    virtual int rename(const char *from, const char *to) = 0;      // the target keeps its mode
    virtual int true_name(const char *name, std::string &out) = 0; // links followed
    // DOS's own "Abort, Retry, Fail?" when no program hook answers; gives the answer (AL).
    virtual uint8_t critical_prompt(uint8_t error_code) = 0;
};

} // namespace pc
