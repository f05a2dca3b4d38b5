// The connected path: the game's command line, the display handed over and taken back, the
// game's result and the hang-up.
#include "session_fixture.h"

#include "serial/serial.h"

namespace {

using session_test::SessionTest;
using session_test::trimmed;

class GameLaunch : public SessionTest {};

// Within this table only the exact text "Duel mode" gives DUEL; "duel" in lower case and an empty
// mission both go out as WING. The port argument joins the hex port and the IRQ of the channel
// text with a comma, so "COM2  port 2F8  IRQ 3" becomes 2F8,3.
TEST_F(GameLaunch, CommandLineNamesPortIrqAndMission) {
    struct Case {
        const char *mission, *channel, *port_argument, *mission_argument;
    } cases[] = {
        {"Duel mode", "COM1  port 3F8  IRQ 4", "3F8,4", "DUEL"},
        {"Wing mode", "COM1  port 3F8  IRQ 4", "3F8,4", "WING"},
        {"duel", "COM1  port 3F8  IRQ 4", "3F8,4", "WING"},
        {"", "COM1  port 3F8  IRQ 4", "3F8,4", "WING"},
        {"Duel mode", "COM2  port 2F8  IRQ 3", "2F8,3", "DUEL"},
    };
    // The fixture's modem answers on COM1 alone, so the COM2 case needs its own to get a CONNECT
    // and reach the game.
    session_test::ScriptedModem modem2(pc_, 2);
    for (auto &c : cases) {
        SCOPED_TRACE(c.mission);
        serial_reset();
        pc_.spawns.clear();
        set(SETTING_MISSION, c.mission);
        set(SETTING_COM_CHANNEL, c.channel);
        EXPECT_EQ(run(), 1);
        ASSERT_EQ(pc_.spawns.size(), 1u);
        EXPECT_EQ(pc_.spawns[0].program, "vtx.com");
        EXPECT_EQ(pc_.spawns[0].argv, (std::vector<std::string>{"vtx.com", "PORTX", c.port_argument,
                                                                c.mission_argument}));
    }
}

TEST_F(GameLaunch, GameRunsOnTheOpenPortWithTheDisplayHandedBack) {
    FarPtr handler = code_address(serial_interrupt);
    auto spawner = pc_.machine().spawner;
    // The checks below run inside the hook, so a session that never spawned would pass them all
    // unseen; this flag catches that.
    bool ran = false;
    pc_.machine().spawner = [&](const char *program, const char *const argv[]) {
        ran = true;
        EXPECT_TRUE(modem_.line().dtr()) << "the line stays up for the game";
        EXPECT_TRUE(modem_.line().breaks().empty());
        // On the PC, IRQ 4 arrives as interrupt 0Ch (8 + 4), so this vector shows that COM1's
        // handler is still installed.
        EXPECT_EQ(dos_get_vector(0x0C), handler);
        EXPECT_EQ(pc_.cursor().x, 0);
        EXPECT_EQ(pc_.cursor().y, 24);
        EXPECT_EQ(status(24), "");
        EXPECT_EQ(pc_.cell(0, 24).attr, 0x07);
        EXPECT_EQ(status(11), "Spawning Zarvonthelix...") << "the mode kept, so the screen too";
        return spawner(program, argv);
    };
    EXPECT_EQ(run(), 1);
    EXPECT_TRUE(ran);
}

TEST_F(GameLaunch, ResultOfTheGameDecidesWhatFollows) {
    struct Case {
        const char *name;
        int spawn_result;
        int16_t result;
    } cases[] = {
        {"normal end", 0, 1},          {"cannot start", -1, 0}, {"exit code 1", 1, 0},
        {"exit code 255", 255, 0},     {"Ctrl-C", 0x100, 0},    {"other signal", 0x200, 0},
        {"stayed resident", 0x300, 0},
    };
    FarPtr vector = dos_get_vector(0x0C);
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        serial_reset();
        pc_.spawn_result = c.spawn_result;
        uint64_t spawned_at = 0;
        auto spawner = pc_.machine().spawner;
        pc_.machine().spawner = [&](const char *program, const char *const argv[]) {
            spawned_at = pc_.machine().now_us();
            return spawner(program, argv);
        };
        size_t breaks = modem_.line().breaks().size();
        int beeps = pc_.beeps();
        // The same hour ahead that dismiss_box_later uses, so nothing that follows the error box
        // can happen before this time.
        uint64_t key_at = pc_.machine().now_us() + 3600000000ull;
        if (c.result == 0)
            dismiss_box_later();

        EXPECT_EQ(run(), c.result);
        // The hook refers to spawned_at and spawner of this turn of the loop, so it has to be
        // taken out before they go out of scope.
        pc_.machine().spawner = spawner;
        auto &line = modem_.line();
        // One hang-up adds two break records. The count taken before the run makes breaks the
        // index of the first of them, whatever earlier cases left in the list.
        ASSERT_EQ(line.breaks().size(), breaks + 2);
        uint64_t broke = line.breaks()[breaks].us;
        EXPECT_FALSE(line.dtr());
        EXPECT_EQ(dos_get_vector(0x0C), vector);
        if (c.result == 1) {
            EXPECT_EQ(pc_.beeps(), beeps);
            EXPECT_EQ(pc_.row_text(0), std::string(25, ' ') + "Returning from Zarvonthelix..." +
                                           std::string(25, ' '));
            for (int y = 0; y < 25; ++y)
                for (int x = 0; x < 80; ++x)
                    ASSERT_EQ(pc_.cell(x, y).attr, 0x1F) << x << "," << y;
            for (int y = 1; y < 25; ++y)
                EXPECT_EQ(status(y), "");
            // The notice stands for two seconds of 19 ticks before the break.
            EXPECT_GE(broke - spawned_at, 37 * session_test::kUsPerTick);
            // Two seconds are 38 ticks, but the first may be partly gone when counting starts, so
            // the bounds run from 37 ticks, about 2.03 s, to 40, about 2.20 s.
            EXPECT_LE(broke - spawned_at, 40 * session_test::kUsPerTick);
        } else {
            EXPECT_EQ(pc_.beeps(), beeps + 1);
            EXPECT_EQ(box_message(), "Failed spawning Zarvonthelix");
            EXPECT_EQ(status(5), "") << "the screen set up again before the box";
            EXPECT_GE(broke, key_at) << "the hang-up follows the box";
        }
    }
}

} // namespace
