#include "pc/host/game_relay.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pc {

namespace {

constexpr size_t kChunk = 4096;

// The far end's framing is already agreed by the modem before the game starts (both ways
// binary, no go-aheads, as vtxlink offers); a fresh framer is told so, so that CR passes as it
// is. The replies it would send go nowhere.
void agree_binary(TelnetFraming &framing) {
    LineQueue ignored;
    const uint8_t agreed[] = {TelnetFraming::IAC, TelnetFraming::DO,   TelnetFraming::OPT_BINARY,
                              TelnetFraming::IAC, TelnetFraming::WILL, TelnetFraming::OPT_BINARY,
                              TelnetFraming::IAC, TelnetFraming::DO,   TelnetFraming::OPT_SGA,
                              TelnetFraming::IAC, TelnetFraming::WILL, TelnetFraming::OPT_SGA};
    for (uint8_t byte : agreed)
        framing.receive(byte, ignored);
}

} // namespace

long long monotonic_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

GameRelay::GameRelay(int network_fd, int game_fd, bool listening, bool telnet,
                     long long connect_deadline_ms)
    : network_fd_(network_fd), game_fd_(listening ? -1 : game_fd), telnet_(telnet),
      connected_(!listening), connect_deadline_ms_(connect_deadline_ms) {
    if (listening)
        listen_fd_ = game_fd;
    if (network_fd_ >= 0) {
        network_flags_ = fcntl(network_fd_, F_GETFL);
        if (network_flags_ >= 0)
            fcntl(network_fd_, F_SETFL, network_flags_ | O_NONBLOCK);
    } else {
        network_gone_ = true;
    }
    if (game_fd_ >= 0)
        fcntl(game_fd_, F_SETFL, fcntl(game_fd_, F_GETFL) | O_NONBLOCK);
    if (telnet_)
        agree_binary(framing_);
}

GameRelay::~GameRelay() {
    if (connected_ && !game_gone_)
        flush(network_fd_, to_network_); // what the game said last, as far as it goes at once
    close_game();
    if (listen_fd_ >= 0)
        close(listen_fd_);
    if (network_flags_ >= 0)
        fcntl(network_fd_, F_SETFL, network_flags_);
}

void GameRelay::close_game() {
    if (game_fd_ < 0)
        return;
    shutdown(game_fd_, SHUT_RDWR);
    close(game_fd_);
    game_fd_ = -1;
    game_gone_ = true;
}

int GameRelay::timeout_ms() const {
    if (listen_fd_ < 0 || connect_deadline_ms_ < 0)
        return -1;
    long long left = connect_deadline_ms_ - monotonic_ms();
    return left < 0 ? 0 : int(left > 60000 ? 60000 : left);
}

void GameRelay::fill(std::vector<pollfd> &fds) {
    if (listen_fd_ >= 0)
        fds.push_back({listen_fd_, POLLIN, 0});
    if (!network_gone_) {
        short events = 0;
        // Only as much is read as the other side has room for: TCP's own flow control holds
        // the rest.
        if (connected_ && !game_gone_ && to_game_.space() >= kChunk / 2)
            events |= POLLIN;
        if (!to_network_.empty())
            events |= POLLOUT;
        fds.push_back({network_fd_, events, 0});
    }
    if (game_fd_ >= 0) {
        short events = 0;
        if (!network_gone_ && to_network_.space() >= kChunk / 2)
            events |= POLLIN;
        if (!to_game_.empty())
            events |= POLLOUT;
        fds.push_back({game_fd_, events, 0});
    }
}

void GameRelay::serve(const std::vector<pollfd> &fds) {
    for (const pollfd &p : fds) {
        if (p.revents == 0)
            continue;
        if (p.fd == listen_fd_ && listen_fd_ >= 0) {
            accept_game();
        } else if (p.fd == network_fd_ && !network_gone_) {
            if (p.revents & (POLLIN | POLLHUP | POLLERR))
                read_network();
            if (!network_gone_ && (p.revents & POLLOUT) && !flush(network_fd_, to_network_))
                network_gone_ = true;
        } else if (p.fd == game_fd_ && game_fd_ >= 0) {
            if (p.revents & (POLLIN | POLLHUP | POLLERR))
                read_game();
            if (game_fd_ >= 0 && (p.revents & POLLOUT) && !flush(game_fd_, to_game_))
                close_game();
        }
    }
    // A far end that hung up takes the game's link with it, once what it sent last is through.
    if (network_gone_ && game_fd_ >= 0 && to_game_.empty())
        close_game();
    if (listen_fd_ >= 0 && connect_deadline_ms_ >= 0 && monotonic_ms() >= connect_deadline_ms_) {
        close(listen_fd_);
        listen_fd_ = -1;
        connect_timed_out_ = true;
    }
}

void GameRelay::accept_game() {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return;
    close(listen_fd_);
    listen_fd_ = -1;
    game_fd_ = fd;
    connected_ = true;
    if (network_gone_)
        close_game();
}

void GameRelay::read_network() {
    // Until the game is there to take them the bytes wait in the socket; only a hang-up of
    // the line itself is noted.
    if (!connected_ || game_gone_) {
        network_gone_ = true;
        return;
    }
    uint8_t buffer[kChunk];
    size_t room = to_game_.space() < sizeof buffer ? to_game_.space() : sizeof buffer;
    if (room == 0)
        return;
    ssize_t n = read(network_fd_, buffer, room);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0) {
        network_gone_ = true;
        return;
    }
    for (ssize_t i = 0; i < n; ++i) {
        int data = telnet_ ? framing_.receive(buffer[i], to_network_) : buffer[i];
        if (data >= 0)
            to_game_.push(uint8_t(data));
    }
    if (!flush(game_fd_, to_game_))
        close_game();
}

void GameRelay::read_game() {
    uint8_t buffer[kChunk];
    // Framing can double every byte.
    size_t room = telnet_ ? to_network_.space() / 2 : to_network_.space();
    if (room > sizeof buffer)
        room = sizeof buffer;
    if (room == 0)
        return;
    ssize_t n = read(game_fd_, buffer, room);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0) {
        flush(network_fd_, to_network_);
        close_game();
        return;
    }
    if (network_gone_)
        return;
    for (ssize_t i = 0; i < n; ++i) {
        if (telnet_)
            framing_.send(buffer[i], to_network_);
        else
            to_network_.push(buffer[i]);
    }
    if (!flush(network_fd_, to_network_))
        network_gone_ = true;
}

bool GameRelay::flush(int fd, LineQueue &queue) {
    return write_out(
        queue, [fd](const uint8_t *bytes, size_t length) { return ::write(fd, bytes, length); });
}

} // namespace pc
