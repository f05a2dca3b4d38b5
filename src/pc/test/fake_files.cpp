/*
 * Passes file operations to the host's files, first counting the call and looking up whether a
 * test planned a fault for it. The count and lookup happen in next(), which leaves errno set for a
 * Fail or Critical fault; the operation then returns -1 without reaching the host, except that
 * close still closes. A Short fault matters to read and write alone.
 */
#include "pc/test/fake_files.h"

#include <algorithm>

namespace pc {

namespace {

bool fails(const FileFault &f) {
    return f.kind == FileFault::Fail || f.kind == FileFault::Critical;
}

// The smaller count wins, so a Short of 10 on a 4-byte request still moves 4 and stays inside the
// caller's buffer.
unsigned limited(const FileFault &f, unsigned count) {
    return f.kind == FileFault::Short ? std::min(f.count, count) : count;
}

} // namespace

FileFault FakeFiles::next(FileOp op) {
    // Counting before the lookup numbers calls from 1, as fault() does. Failed calls count too, so
    // a fault on call 2 spares a retry, which is call 3.
    unsigned nth = ++calls_[size_t(op)];
    auto it = faults_.find({op, nth});
    FileFault f = it == faults_.end() ? FileFault{} : it->second;
    if (f.kind == FileFault::Fail)
        errno = f.error;
    else if (f.kind == FileFault::Critical)
        errno = f.error_code == 0x00 ? EROFS : EIO; // what the host says for each
    return f;
}

int FakeFiles::access(const char *name, int mode) {
    return fails(next(FileOp::Access)) ? -1 : host_.access(name, mode);
}

int FakeFiles::open(const char *name) {
    return fails(next(FileOp::Open)) ? -1 : host_.open(name);
}

int FakeFiles::create(const char *name) {
    return fails(next(FileOp::Create)) ? -1 : host_.create(name);
}

int FakeFiles::create_temp(std::string &prefix) {
    return fails(next(FileOp::CreateTemp)) ? -1 : host_.create_temp(prefix);
}

int FakeFiles::read(int fd, void *buffer, unsigned count) {
    FileFault f = next(FileOp::Read);
    if (fails(f))
        return -1;
    int n = host_.read(fd, buffer, limited(f, count));
    // A -1 must not be added: as unsigned it would be a huge count.
    if (n > 0)
        bytes_read_ += unsigned(n);
    return n;
}

int FakeFiles::write(int fd, const void *buffer, unsigned count) {
    FileFault f = next(FileOp::Write);
    if (fails(f))
        return -1;
    int n = host_.write(fd, buffer, limited(f, count));
    // With 100 bytes asked and a Short of 40, this returns 40 with ENOSPC. A -1 keeps the errno it
    // came with.
    if (n >= 0 && unsigned(n) < count)
        errno = ENOSPC; // a Short write stands for a full disk
    return n;
}

int FakeFiles::commit(int fd) {
    return fails(next(FileOp::Commit)) ? -1 : host_.commit(fd);
}

int FakeFiles::close(int fd) {
    if (fails(next(FileOp::Close))) {
        // The real close may change errno, so the planned error is kept across it.
        int e = errno;
        host_.close(fd); // the descriptor is gone either way, as close(2) has it
        errno = e;
        return -1;
    }
    return host_.close(fd);
}

int FakeFiles::remove(const char *name) {
    return fails(next(FileOp::Delete)) ? -1 : host_.remove(name);
}

int FakeFiles::rename(const char *from, const char *to) {
    return fails(next(FileOp::Rename)) ? -1 : host_.rename(from, to);
}

int FakeFiles::true_name(const char *name, std::string &out) {
    return fails(next(FileOp::TrueName)) ? -1 : host_.true_name(name, out);
}

uint8_t FakeFiles::critical_prompt(uint8_t error_code) {
    ++critical_prompts_;
    return host_.critical_prompt(error_code);
}

} // namespace pc
