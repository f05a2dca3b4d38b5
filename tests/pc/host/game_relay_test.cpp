// The relay between the live line and a game's end: every byte both ways, telnet framing off
// towards the game and on towards the network, and the far end's hang-up passed on.
#include "pc/host/game_relay.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Serves the relay until done() holds or a bounded number of quiet rounds has passed.
template <typename Done> void pump(pc::GameRelay &relay, Done done) {
    // Only rounds in which poll() reports nothing count towards the limit, so steady traffic may
    // take as long as it needs, while 50 silent rounds of 20 ms give up after about a second.
    // done() runs before each round and is also what reads the far sockets in these tests.
    for (int quiet = 0; quiet < 50 && !done();) {
        std::vector<pollfd> fds;
        relay.fill(fds);
        int ready = poll(fds.data(), fds.size(), 20);
        if (ready <= 0)
            ++quiet;
        relay.serve(ready > 0 ? fds : std::vector<pollfd>{});
    }
}

// Nothing waiting, a closed peer and an error all give an empty string; a test that must see the
// close calls recv() itself.
std::string read_some(int fd) {
    char buffer[8192];
    ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

struct Pairs {
    int network[2], game[2]; // [0] the relay's, [1] the far end's / the game's
    Pairs() {
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, network);
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, game);
    }
    ~Pairs() {
        // game[0] is left out: the tests either hand it to the relay or close it themselves. A
        // relay declared after its Pairs is destroyed first, while network[0] is still open.
        for (int fd : {network[0], network[1], game[1]})
            close(fd);
    }
};

TEST(GameRelay, EveryByteBothWaysUnframed) {
    Pairs p;
    pc::GameRelay relay(p.network[0], p.game[0], false, false);
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += char(i);
    // All 256 values, so 0, CR and 255 must pass untouched when framing is off. The 512 bytes fit
    // in the socket's buffer, so the writes before pump() do not block.
    std::string from_far = all + all, from_game = all;
    ASSERT_EQ(write(p.network[1], from_far.data(), from_far.size()), ssize_t(from_far.size()));
    ASSERT_EQ(write(p.game[1], from_game.data(), from_game.size()), ssize_t(from_game.size()));
    std::string at_game, at_far;
    pump(relay, [&] {
        at_game += read_some(p.game[1]);
        at_far += read_some(p.network[1]);
        return at_game.size() >= from_far.size() && at_far.size() >= from_game.size();
    });
    EXPECT_EQ(at_game, from_far);
    EXPECT_EQ(at_far, from_game);
}

// From the far end, the doubled 255 becomes one, and the refusal (ff fe 01) and the subnegotiation
// (ff fa to ff f0) vanish, leaving 7 bytes: a, 255, b, c, d, CR, LF. The game's 5 bytes grow to 6
// by the doubled 255. The exact comparison also shows that the refusal draws no answer.
TEST(GameRelay, TelnetFramingNeverReachesTheGame) {
    Pairs p;
    pc::GameRelay relay(p.network[0], p.game[0], false, true);
    // A doubled 255, a refusal, a subnegotiation and CR LF in binary mode.
    const std::string from_far = "a\xff\xff"
                                 "b\xff\xfe\x01"
                                 "c\xff\xfa\x18\x01\xff\xf0"
                                 "d\r\n";
    const std::string from_game = "x\xffy\r\n";
    write(p.network[1], from_far.data(), from_far.size());
    write(p.game[1], from_game.data(), from_game.size());
    std::string at_game, at_far;
    pump(relay, [&] {
        at_game += read_some(p.game[1]);
        at_far += read_some(p.network[1]);
        return at_game.size() >= 7 && at_far.size() >= 6;
    });
    // The literal is split because a hex escape would otherwise take the b as another digit.
    EXPECT_EQ(at_game, "a\xff"
                       "bcd\r\n");
    EXPECT_EQ(at_far, "x\xff\xffy\r\n") << "the game's 255 is doubled, CR passes as it is";
}

TEST(GameRelay, FarEndHangUpClosesTheGamesLinkAfterItsLastBytes) {
    Pairs p;
    pc::GameRelay relay(p.network[0], p.game[0], false, false);
    write(p.network[1], "bye", 3);
    // Only the sending side is shut, so the relay finds "bye" and then the end of the stream; the
    // bytes must reach the game before its link closes.
    shutdown(p.network[1], SHUT_WR);
    std::string at_game;
    bool closed = false;
    pump(relay, [&] {
        char buffer[64];
        ssize_t n = recv(p.game[1], buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
            at_game.append(buffer, size_t(n));
        // recv() gives 0 only at the end of the stream; with nothing waiting it gives -1, which
        // must not count as closed.
        closed = n == 0;
        return closed;
    });
    EXPECT_EQ(at_game, "bye");
    EXPECT_TRUE(closed) << "the game sees its link end";
    EXPECT_TRUE(relay.network_gone());
}

TEST(GameRelay, ListenerTakesOneConnectionThenCloses) {
    Pairs p;
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    // The port was left at 0 for the system to choose, so it is read back here for the connects
    // below.
    getsockname(listener, reinterpret_cast<sockaddr *>(&a), &length);
    // This test gives the relay the listener instead, so the unused end is closed here.
    close(p.game[0]);

    write(p.network[1], "early", 5); // waits for the game, not lost
    pc::GameRelay relay(p.network[0], listener, true, false);
    int game = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The system completes the connection from the listen queue, so this succeeds before the relay
    // has been served once.
    ASSERT_EQ(connect(game, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    std::string at_game;
    pump(relay, [&] {
        at_game += read_some(game);
        return at_game.size() >= 5;
    });
    EXPECT_TRUE(relay.connected());
    EXPECT_EQ(at_game, "early");
    int second = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The backlog of 4 would have let a second caller in, so a failed connect shows that the
    // listener itself is closed.
    EXPECT_NE(connect(second, reinterpret_cast<sockaddr *>(&a), sizeof a), 0)
        << "nobody else gets in";
    close(second);
    close(game);
}

TEST(GameRelay, ListenerClosesAtItsDeadline) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    // The deadline is already 1 ms past, so a single serve() with no poll results must close the
    // listener. There is no network descriptor (-1), and the final timeout of -1 is poll()'s wait
    // without limit: no deadline is left.
    pc::GameRelay relay(-1, listener, true, false, pc::monotonic_ms() - 1);
    relay.serve({});
    EXPECT_TRUE(relay.connect_timed_out());
    EXPECT_FALSE(relay.connected());
    EXPECT_EQ(relay.timeout_ms(), -1);
}

} // namespace
