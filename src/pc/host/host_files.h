// DOS's file services on the host's files.
#pragma once

#include "pc/file_services.h"

namespace pc {

class Machine;

class HostFiles : public FileServices {
  public:
    explicit HostFiles(Machine &m) : m_(m) {}
    int access(const char *name, int mode) override;
    int open(const char *name) override;
    int create(const char *name) override;
    // prefix goes in as the start of the name and comes back as the whole name, six characters
    // longer; on failure it stays as it was.
    int create_temp(std::string &prefix) override;
    int read(int fd, void *buffer, unsigned count) override;
    // A full disk or quota gives 0, not -1, so compare the result with count.
    int write(int fd, const void *buffer, unsigned count) override;
    int commit(int fd) override;
    int close(int fd) override;
    int remove(const char *name) override;
    int rename(const char *from, const char *to) override;
    int true_name(const char *name, std::string &out) override;
    uint8_t critical_prompt(uint8_t error_code) override;

  private:
    Machine &m_;
};

} // namespace pc
