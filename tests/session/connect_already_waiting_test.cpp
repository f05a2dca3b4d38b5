// A CONNECT that the modem sent during the one-second pause after the dial waits in the receive
// ring when the connect wait starts: the wait's first pass finds it, with no wait for a tick.
#include "session_fixture.h"

namespace {

class ConnectAlreadyWaiting : public session_test::SessionTest {
  protected:
    bool screen_shows(const char *text) {
        for (int row = 0; row < 25; ++row)
            if (pc_.row_text(row).find(text) != std::string::npos)
                return true;
        return false;
    }
};

TEST_F(ConnectAlreadyWaiting, MatchedOnTheWaitsFirstPass) {
    modem_.reply_delay_us = 1000; // as the built-in modem: about 1 ms after the dial
    int waits_in_the_connect_wait = 0;
    pc_.machine().before_wait.push_back([&] {
        if (screen_shows("Waiting for modem to connect") && !screen_shows("Connection successful"))
            ++waits_in_the_connect_wait;
    });
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(pc_.spawns.size(), 1u);
    EXPECT_EQ(waits_in_the_connect_wait, 0);
}

} // namespace
