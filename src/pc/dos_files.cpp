// DOS file services on host files. Handles 0 to 4 are DOS's standard devices, so files get 5 and
// up. A host error that DOS would call critical goes to the INT 24h vector, whose answer decides.
#include "pc/machine.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using pc::FileFault;
using pc::FileOp;
using pc::machine;

constexpr int kFirstHandle = 5;
constexpr int kHandles = 20;
int host_fd[kHandles] = {}; // 0: free, else host descriptor + 1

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

// One file operation: counts it, applies a test's fault, runs it, and routes critical errors.
// The operation gives a result below 0 with errno set on failure.
template <typename Run> int file_call(FileOp op, bool writing, Run run) {
    pc::Machine &m = machine();
    m.changed();
    m.run_due_events();
    m.service_interrupts();
    unsigned nth = ++m.file_ops[int(op)];
    for (int attempt = 1;; ++attempt) {
        FileFault fault = m.file_fault ? m.file_fault(op, nth) : FileFault{};
        int result;
        int code = -1;
        if (fault.kind == FileFault::Fail) {
            return -1;
        } else if (fault.kind == FileFault::Critical) {
            result = -1;
            code = fault.error_code;
        } else {
            result = run(fault.kind == FileFault::Short ? int(fault.count) : -1);
            if (result >= 0)
                return result;
            code = critical_code(errno);
        }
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
    ::close(fd);
    errno = EMFILE;
    return -1;
}

int fd_of(int handle) {
    int i = handle - kFirstHandle;
    return i >= 0 && i < kHandles ? host_fd[i] - 1 : -1;
}

// DOS's read-only attribute is the absence of every write bit; root is no exception there.
bool read_only_attribute(const char *name) {
    struct stat st;
    return ::stat(name, &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

mode_t creation_mode() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

int dos_access(const char *name, int mode) {
    return file_call(FileOp::Access, false, [&](int) {
        if ((mode & DOS_WRITABLE) && read_only_attribute(name)) {
            errno = EACCES;
            return -1;
        }
        int how = (mode & DOS_WRITABLE ? W_OK : 0) | (mode & DOS_READABLE ? R_OK : 0);
        return ::access(name, how ? how : F_OK);
    });
}

int dos_open(const char *name) {
    return file_call(FileOp::Open, false, [&](int) {
        int fd = ::open(name, O_RDONLY | O_CLOEXEC);
        return fd < 0 ? -1 : new_handle(fd);
    });
}

int dos_create(const char *name) {
    return file_call(FileOp::Create, true, [&](int) {
        if (read_only_attribute(name)) {
            errno = EACCES;
            return -1;
        }
        int fd = ::open(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        return fd < 0 ? -1 : new_handle(fd);
    });
}

int dos_create_temp(char *path, int size) {
    return file_call(FileOp::CreateTemp, true, [&](int) {
        std::string pattern = std::string(path) + "vtxXXXXXX";
        if (int(pattern.size()) >= size) {
            errno = ENAMETOOLONG;
            return -1;
        }
        int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0)
            return -1;
        ::fchmod(fd, creation_mode()); // as a created file would have, not mkstemp's 0600
        std::memcpy(path, pattern.c_str(), pattern.size() + 1);
        return new_handle(fd);
    });
}

int dos_read(int handle, void *buffer, unsigned count) {
    return file_call(FileOp::Read, false, [&](int limit) {
        int fd = fd_of(handle);
        if (fd < 0) {
            errno = EBADF;
            return -1;
        }
        size_t want = limit >= 0 && unsigned(limit) < count ? unsigned(limit) : count;
        ssize_t n = ::read(fd, buffer, want);
        return n < 0 ? -1 : int(n);
    });
}

int dos_write(int handle, const void *buffer, unsigned count) {
    return file_call(FileOp::Write, true, [&](int limit) {
        int fd = fd_of(handle);
        if (fd < 0) {
            errno = EBADF;
            return -1;
        }
        size_t want = limit >= 0 && unsigned(limit) < count ? unsigned(limit) : count;
        ssize_t n = ::write(fd, buffer, want);
        if (n < 0 && errno == ENOSPC)
            return 0; // a full disk is a short write to DOS, not an error
        return n < 0 ? -1 : int(n);
    });
}

int dos_commit(int handle) {
    return file_call(FileOp::Commit, true, [&](int) {
        int fd = fd_of(handle);
        if (fd < 0) {
            errno = EBADF;
            return -1;
        }
        return ::fsync(fd);
    });
}

int dos_close(int handle) {
    return file_call(FileOp::Close, false, [&](int) {
        int fd = fd_of(handle);
        if (fd < 0) {
            errno = EBADF;
            return -1;
        }
        host_fd[handle - kFirstHandle] = 0;
        return ::close(fd);
    });
}

int dos_delete(const char *name) {
    return file_call(FileOp::Delete, true, [&](int) { return ::unlink(name); });
}

int dos_rename(const char *from, const char *to) {
    return file_call(FileOp::Rename, true, [&](int) {
        // The replacement keeps the permissions the user gave the file it replaces.
        struct stat old;
        if (::stat(to, &old) == 0)
            ::chmod(from, old.st_mode & 07777);
        if (::rename(from, to) != 0)
            return -1;
        // Make the new name itself durable, not only the file's bytes.
        std::string dir(to);
        size_t slash = dir.rfind('/');
        dir = slash == std::string::npos ? "." : dir.substr(0, slash + 1);
        int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
        return 0;
    });
}
