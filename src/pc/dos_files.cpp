// DOS file services over the machine's file services. Handles 0 to 4 are DOS's standard
// devices, so files get 5 and up. A host error that DOS would call critical goes to the INT 24h
// vector, whose answer decides; the last error is kept for function 59h.
#include "pc/machine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

using pc::machine;

constexpr int kFirstHandle = 5;
constexpr int kHandles = 20;
int host_fd[kHandles] = {}; // 0: free, else the service's descriptor + 1
int last_error = 0;         // errno of the last call that failed

// INT 24h answers.
constexpr uint8_t kRetry = 1, kAbort = 2;
constexpr int kMostRetries = 16; // a handler that keeps asking to retry still gets an end

// The critical error codes DOS passes in the low byte of DI.
constexpr uint8_t kWriteProtected = 0x00, kGeneralFailure = 0x0C;

int critical_code(int error) {
    if (error == EROFS)
        return kWriteProtected;
    if (error == EIO)
        return kGeneralFailure;
    return -1;
}

// Asks the INT 24h handler; true when the call should be tried again.
bool ask_critical(uint8_t code, bool writing, int attempt) {
    Registers regs{};
    regs.ah = writing ? 0x01 : 0x00; // disk error, bit 0 set on a write
    regs.di = code;
    regs.al = 0;
    machine().interrupt(0x24, regs);
    if (regs.al == kAbort)
        machine().exit(1);
    // Ignore cannot make a host failure succeed, so it fails like Fail does.
    return regs.al == kRetry && attempt < kMostRetries;
}

pc::FileServices &files() {
    static struct NoFiles : pc::FileServices {
        int fail() {
            errno = ENOSYS;
            return -1;
        }
        int access(const char *, int) override { return fail(); }
        int open(const char *) override { return fail(); }
        int create(const char *) override { return fail(); }
        int create_temp(std::string &) override { return fail(); }
        int read(int, void *, unsigned) override { return fail(); }
        int write(int, const void *, unsigned) override { return fail(); }
        int commit(int) override { return fail(); }
        int close(int) override { return fail(); }
        int remove(const char *) override { return fail(); }
        int rename(const char *, const char *) override { return fail(); }
        int true_name(const char *, std::string &) override { return fail(); }
        uint8_t critical_prompt(uint8_t) override { return 3; }
    } none;
    pc::FileServices *f = machine().files;
    return f ? *f : none;
}

// One file operation: the PC's entry point, then the call, with critical errors routed.
// The call gives a result below 0 with errno set on failure.
template <typename Run> int file_call(bool writing, Run run) {
    pc::Machine &m = machine();
    m.changed();
    m.run_due_events();
    m.service_interrupts();
    for (int attempt = 1;; ++attempt) {
        errno = 0;
        int result = run();
        if (result >= 0)
            return result;
        last_error = errno;
        int code = critical_code(errno);
        if (code < 0 || !ask_critical(uint8_t(code), writing, attempt))
            return -1;
    }
}

int new_handle(int fd) {
    for (int i = 0; i < kHandles; ++i)
        if (host_fd[i] == 0) {
            host_fd[i] = fd + 1;
            return kFirstHandle + i;
        }
    files().close(fd);
    errno = EMFILE;
    return -1;
}

int fd_of(int handle) {
    int i = handle - kFirstHandle;
    int fd = i >= 0 && i < kHandles ? host_fd[i] - 1 : -1;
    if (fd < 0)
        errno = EBADF;
    return fd;
}

// DOS's extended error codes (function 59h) for the host's errors.
int dos_error_code(int error) {
    switch (error) {
    case 0:
        return DOS_ERROR_NONE;
    case ENOENT:
        return DOS_ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return DOS_ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
        return DOS_ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case pc::kNotRegularFile:
        return DOS_ERROR_ACCESS_DENIED;
    case EBADF:
        return DOS_ERROR_INVALID_HANDLE;
    case EROFS:
        return DOS_ERROR_WRITE_PROTECTED;
    case ENOSPC:
    case EDQUOT:
        return DOS_ERROR_DISK_FULL;
    default:
        return DOS_ERROR_GENERAL_FAILURE;
    }
}

} // namespace

int dos_access(const char *name, int mode) {
    return file_call(false, [&] { return files().access(name, mode); });
}

int dos_open(const char *name) {
    return file_call(false, [&] {
        int fd = files().open(name);
        return fd < 0 ? -1 : new_handle(fd);
    });
}

int dos_create(const char *name) {
    return file_call(true, [&] {
        int fd = files().create(name);
        return fd < 0 ? -1 : new_handle(fd);
    });
}

int dos_create_temp(char *path, int size) {
    return file_call(true, [&] {
        std::string name = path;
        int fd = files().create_temp(name);
        if (fd < 0)
            return -1;
        if (int(name.size()) >= size) {
            files().close(fd);
            files().remove(name.c_str());
            errno = ENAMETOOLONG;
            return -1;
        }
        std::memcpy(path, name.c_str(), name.size() + 1);
        return new_handle(fd);
    });
}

int dos_read(int handle, void *buffer, unsigned count) {
    return file_call(false, [&] {
        int fd = fd_of(handle);
        return fd < 0 ? -1 : files().read(fd, buffer, count);
    });
}

int dos_write(int handle, const void *buffer, unsigned count) {
    int written = file_call(true, [&] {
        int fd = fd_of(handle);
        return fd < 0 ? -1 : files().write(fd, buffer, count);
    });
    if (written >= 0 && unsigned(written) < count)
        last_error = ENOSPC; // a short write is DOS's word for a full disk
    return written;
}

int dos_commit(int handle) {
    return file_call(true, [&] {
        int fd = fd_of(handle);
        return fd < 0 ? -1 : files().commit(fd);
    });
}

int dos_close(int handle) {
    return file_call(false, [&] {
        int fd = fd_of(handle);
        if (fd < 0)
            return -1;
        host_fd[handle - kFirstHandle] = 0;
        return files().close(fd);
    });
}

int dos_delete(const char *name) {
    return file_call(true, [&] { return files().remove(name); });
}

int dos_rename(const char *from, const char *to) {
    return file_call(true, [&] { return files().rename(from, to); });
}

int dos_true_name(const char *name, char *out, int size) {
    return file_call(false, [&] {
        std::string full;
        if (files().true_name(name, full) != 0)
            return -1;
        if (int(full.size()) >= size) {
            errno = ENAMETOOLONG;
            return -1;
        }
        std::memcpy(out, full.c_str(), full.size() + 1);
        return 0;
    });
}

int dos_last_error(char *text, int size) {
    if (size > 0) {
        const char *words = last_error == pc::kNotRegularFile ? "not a regular file"
                            : last_error == 0                 ? "no error"
                                                              : std::strerror(last_error);
        std::string cut(words, std::min(std::strlen(words), size_t(size - 1)));
        std::memcpy(text, cut.c_str(), cut.size() + 1);
    }
    return dos_error_code(last_error);
}
