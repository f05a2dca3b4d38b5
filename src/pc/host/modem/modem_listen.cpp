/*
 * Turns the configured address into a non-blocking listening socket and hands each accepted
 * connection to the owner's callback. open() parses the address, binds it and registers the socket
 * with the Machine, whose POLLIN events then run accept_one() until close(). fd_ tells whether it
 * is listening, which makes a repeated open() or close() do nothing. port_ outlives a close, so a
 * later open() can ask for the same port.
 */
#include "pc/host/modem/modem_listen.h"

#include "pc/host/modem/modem_dial.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pc {

ModemListener::ModemListener(Machine &m, std::string address, std::function<void(int)> incoming)
    : m_(m), address_(std::move(address)), incoming_(std::move(incoming)) {}

void ModemListener::report(const std::string &why) {
    // A caller may retry a failing open() many times; one message gets out until an open succeeds
    // and clears the flag.
    if (!reported_)
        m_.report("modem: cannot listen on " + address_ + ": " + why);
    reported_ = true;
}

bool ModemListener::open() {
    if (fd_ >= 0)
        return true;
    DialTarget where = parse_host_port(address_, 0);
    bool any_port = address_.size() > 2 && address_.ends_with(":0");
    if (where.host.empty() || (!where.valid && !any_port)) {
        report("not ADDRESS:PORT");
        return false;
    }
    // The first open asks for port 0 and the kernel picks, say, 40001; port_ then holds 40001, so
    // the next open binds that one.
    if (any_port)
        where.port = port_;
    sockaddr_storage sa{};
    socklen_t length = 0;
    auto *v4 = reinterpret_cast<sockaddr_in *>(&sa);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&sa);
    if (inet_pton(AF_INET, where.host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(where.port);
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, where.host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(where.port);
        length = sizeof *v6;
    } else {
        report("the address must be numeric");
        return false;
    }
    int fd = socket(sa.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        report(std::strerror(errno));
        return false;
    }
    // Without this, binding the same port again can fail while connections from the earlier
    // listener linger.
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // One call at a time: the smallest queue the kernel keeps.
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), length) != 0 || listen(fd, 0) != 0) {
        report(std::strerror(errno));
        ::close(fd);
        return false;
    }
    sockaddr_storage bound{};
    socklen_t bound_length = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &bound_length);
    port_ = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in *>(&bound)->sin_port
                                             : reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port);
    fd_ = fd;
    reported_ = false;
    m_.watch(fd_, POLLIN, [this](short) { accept_one(); });
    return true;
}

void ModemListener::close() {
    if (fd_ < 0)
        return;
    // Unwatched first: once closed, the number can go to another descriptor.
    m_.unwatch(fd_);
    ::close(fd_);
    fd_ = -1;
}

void ModemListener::accept_one() {
    int fd = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return; // the caller gave up already, or nothing was there
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The descriptor now belongs to the callback; nothing here closes it.
    incoming_(fd);
}

} // namespace pc
