// Files are opened without blocking and used only when they are regular: a FIFO or a device
// named like a file would hang or stream for ever.
#include "pc/host/host_files.h"

#include "pc/machine.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pc {

namespace {

constexpr int kTempSuffix = 6; // the characters mkstemp fills in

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

int open_regular(const char *name, int flags) {
    int fd = ::open(name, flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = kNotRegularFile;
        return -1;
    }
    return fd;
}

// Temporary files of this prefix that nobody holds locked were left by a program that was
// killed while saving; the one being written is locked by its creator until it is closed.
void remove_leftovers(const std::string &prefix) {
    size_t slash = prefix.rfind('/');
    std::string dir = slash == std::string::npos ? "." : prefix.substr(0, slash + 1);
    std::string start = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
    if (start.empty())
        return; // a bare directory: nothing tells its files as ours
    DIR *d = ::opendir(dir.c_str());
    if (d == nullptr)
        return;
    while (dirent *e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name.size() != start.size() + kTempSuffix || name.compare(0, start.size(), start) != 0)
            continue;
        std::string path = slash == std::string::npos ? name : dir + name;
        int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlink(path.c_str());
        ::close(fd);
    }
    ::closedir(d);
}

} // namespace

int HostFiles::access(const char *name, int mode) {
    if ((mode & DOS_WRITABLE) && read_only_attribute(name)) {
        errno = EACCES;
        return -1;
    }
    int how = (mode & DOS_WRITABLE ? W_OK : 0) | (mode & DOS_READABLE ? R_OK : 0);
    return ::access(name, how ? how : F_OK);
}

int HostFiles::open(const char *name) {
    return open_regular(name, O_RDONLY);
}

int HostFiles::create(const char *name) {
    if (read_only_attribute(name)) {
        errno = EACCES;
        return -1;
    }
    return open_regular(name, O_RDWR | O_CREAT | O_TRUNC);
}

int HostFiles::create_temp(std::string &prefix) {
    remove_leftovers(prefix);
    std::string pattern = prefix + std::string(kTempSuffix, 'X');
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return -1;
    ::flock(fd, LOCK_EX | LOCK_NB); // ours until closed: not a leftover to another saver
    ::fchmod(fd, creation_mode());  // as a created file would have, not mkstemp's 0600
    prefix = pattern;
    return fd;
}

int HostFiles::read(int fd, void *buffer, unsigned count) {
    ssize_t n = ::read(fd, buffer, count);
    return n < 0 ? -1 : int(n);
}

int HostFiles::write(int fd, const void *buffer, unsigned count) {
    ssize_t n = ::write(fd, buffer, count);
    if (n < 0 && (errno == ENOSPC || errno == EDQUOT))
        return 0; // a full disk is a short write to DOS, not an error
    return n < 0 ? -1 : int(n);
}

int HostFiles::commit(int fd) {
    return ::fsync(fd);
}

int HostFiles::close(int fd) {
    return ::close(fd);
}

int HostFiles::remove(const char *name) {
    return ::unlink(name);
}

int HostFiles::rename(const char *from, const char *to) {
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
}

int HostFiles::true_name(const char *name, std::string &out) {
    char *full = ::realpath(name, nullptr);
    if (full == nullptr)
        return -1;
    out = full;
    std::free(full);
    return 0;
}

// Nobody can answer DOS's prompt here, so it fails the call, and says so once the terminal
// is free.
uint8_t HostFiles::critical_prompt(uint8_t error_code) {
    m_.report("vtxlink: critical error " + std::to_string(error_code) +
              " on a file, answered Fail");
    return 3;
}

} // namespace pc
