// The answering side's socket: listens on COMn.listen while the modem may take a call, and is
// closed otherwise, so a caller meanwhile is refused (and reads BUSY).
#pragma once

#include "pc/machine.h"

#include <cstdint>
#include <functional>
#include <string>

namespace pc {

class ModemListener {
  public:
    // address is ADDRESS:PORT, numeric ("0.0.0.0" or "[::]" for every interface). Port 0 takes
    // a free port at the first open and keeps it for the later ones.
    ModemListener(Machine &m, std::string address, std::function<void(int fd)> incoming);
    ~ModemListener() { close(); }
    ModemListener(const ModemListener &) = delete;
    ModemListener &operator=(const ModemListener &) = delete;

    // Starts listening; a failure (bad address, port in use) is reported once.
    bool open();
    void close();
    bool is_open() const { return fd_ >= 0; }
    uint16_t port() const { return port_; }
    const std::string &address() const { return address_; }

  private:
    Machine &m_;
    std::string address_;
    std::function<void(int)> incoming_;
    int fd_ = -1;
    uint16_t port_ = 0;
    bool reported_ = false;
    void accept_one();
    void report(const std::string &why);
};

} // namespace pc
