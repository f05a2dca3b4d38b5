// The relay between the live line and a game that does not get it directly: DOSBox's null-modem
// connection, or a host game's end of a socket pair when the call is telnet-framed. Both ways,
// 8-bit clean, a chunk at a time as soon as it can move; the framing is taken off on the way to
// the game and put on on the way to the network, so the game sees only the call's data.
#pragma once

#include "pc/host/modem/modem_queue.h"
#include "pc/host/modem/modem_telnet.h"

#include <poll.h>
#include <vector>

namespace pc {

class GameRelay {
  public:
    // network_fd is the live line and stays the caller's. game_fd is the relay's: a connected
    // socket, or with listening set a listener whose first connection becomes the game's end
    // (the listener is closed once it is taken, or at connect_deadline_ms, a monotonic time).
    GameRelay(int network_fd, int game_fd, bool listening, bool telnet,
              long long connect_deadline_ms = -1);
    ~GameRelay();
    GameRelay(const GameRelay &) = delete;
    GameRelay &operator=(const GameRelay &) = delete;

    // The descriptors to poll now, appended to fds; then serve with what poll said.
    void fill(std::vector<pollfd> &fds);
    void serve(const std::vector<pollfd> &fds);
    // How long poll may wait for the relay's sake (-1: for ever).
    int timeout_ms() const;

    bool connected() const { return connected_; }
    bool connect_timed_out() const { return connect_timed_out_; }
    bool network_gone() const { return network_gone_; }

  private:
    int network_fd_, game_fd_, listen_fd_ = -1;
    int network_flags_ = -1;
    bool telnet_, connected_ = false, connect_timed_out_ = false;
    bool network_gone_ = false, game_gone_ = false;
    long long connect_deadline_ms_;
    LineQueue to_game_, to_network_;
    TelnetFraming framing_;

    void accept_game();
    void read_network();
    void read_game();
    static bool flush(int fd, LineQueue &queue); // false when fd is gone
    void close_game();
};

long long monotonic_ms();

} // namespace pc
