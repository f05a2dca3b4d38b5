// The test PC's file services: the host's own files underneath, with each operation counted
// and any call of a kind made to fail as a test asks.
#pragma once

#include "pc/host/host_files.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <map>
#include <utility>

namespace pc {

enum class FileOp {
    Access,
    Open,
    Create,
    CreateTemp,
    Read,
    Write,
    Commit,
    Close,
    Delete,
    Rename,
    TrueName,
};
constexpr size_t kFileOps = size_t(FileOp::TrueName) + 1;

struct FileFault {
    enum Kind { None, Fail, Critical, Short } kind = None;
    unsigned count = 0;     // Short: bytes the write or read really moves
    uint8_t error_code = 0; // Critical: DOS critical error code (0 write-protected, 0Ch general)
    int error = EINVAL;     // Fail: the host's errno (this one is no critical error)
};

class FakeFiles : public FileServices {
  public:
    explicit FakeFiles(Machine &m) : host_(m) {}

    // Make the nth call (from 1) of an operation fail as given. Faults stay until cleared.
    void fault(FileOp op, unsigned nth, FileFault fault) { faults_[{op, nth}] = fault; }
    void fail(FileOp op, unsigned nth, int error = EINVAL) {
        fault(op, nth, FileFault{FileFault::Fail, 0, 0, error});
    }
    void clear_faults() { faults_.clear(); }
    // Calls of each kind so far, and a fresh count from 1 (faults dropped too).
    unsigned calls(FileOp op) const { return calls_[size_t(op)]; }
    void restart() {
        clear_faults();
        calls_ = {};
    }
    unsigned critical_prompts() const { return critical_prompts_; } // DOS's own prompt reached
    uint64_t bytes_read() const { return bytes_read_; }

    int access(const char *name, int mode) override;
    int open(const char *name) override;
    int create(const char *name) override;
    int create_temp(std::string &prefix) override;
    int read(int fd, void *buffer, unsigned count) override;
    int write(int fd, const void *buffer, unsigned count) override;
    int commit(int fd) override;
    int close(int fd) override;
    int remove(const char *name) override;
    int rename(const char *from, const char *to) override;
    int true_name(const char *name, std::string &out) override;
    uint8_t critical_prompt(uint8_t error_code) override;

  private:
    HostFiles host_;
    std::map<std::pair<FileOp, unsigned>, FileFault> faults_;
    std::array<unsigned, kFileOps> calls_{};
    unsigned critical_prompts_ = 0;
    uint64_t bytes_read_ = 0;
    // Counts the call; gives its fault, if any, with a Fail or Critical one already in errno.
    FileFault next(FileOp op);
};

} // namespace pc
