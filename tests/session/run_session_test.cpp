// The session up to the connect wait: the options menu, the channel and speed texts, the port's
// set-up and its failures, and what the modem is sent.
#include "session_fixture.h"

namespace {

using session_test::ScriptedModem;
using session_test::SessionTest;
using session_test::trimmed;

class RunSession : public SessionTest {};

// The menu starts on its first entry: three Downs reach the fourth, and one Up wraps round to it.
TEST_F(RunSession, MenuOffersFourEntriesAndLeavingItTouchesNothing) {
    struct Case {
        const char *name;
        std::initializer_list<int> keys;
    } cases[] = {
        {"Esc", {KEY_ESC}},
        {"Return to configuration screen", {KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_ENTER}},
        {"the last entry reached upwards", {KEY_UP, KEY_ENTER}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        FarPtr vector = dos_get_vector(0x0C);
        choose({});
        // The first menu key comes 1000 us after the start, so a look at 500 us finds the menu
        // drawn and still open.
        pc_.machine().schedule(pc_.machine().now_us() + 500, [&] {
            EXPECT_EQ(pc_.row_text(9, 32, 17), " Session Options ");
            EXPECT_EQ(trimmed(pc_.row_text(10, 15, 51)), "Initiate a call to another computer");
            EXPECT_EQ(pc_.row_text(11, 15, 51),
                      "Wait for a call from another computer (auto-answer)");
            EXPECT_EQ(pc_.row_text(12, 15, 51),
                      "Answer a call from another computer (manual answer)");
            EXPECT_EQ(trimmed(pc_.row_text(13, 15, 51)), "Return to configuration screen");
        });
        EXPECT_EQ(run(c.keys), 0);
        EXPECT_TRUE(modem_.line().controls().empty()) << "the port was never opened";
        EXPECT_EQ(dos_get_vector(0x0C), vector);
        EXPECT_TRUE(pc_.spawns.empty());
    }
}

// The hooks on the modem and the spawner read the screen while the session runs, because run()
// returns only after the status lines have been replaced.
TEST_F(RunSession, ModemIsSentTheInitializationThenTheCallCommandOfTheMode) {
    struct Case {
        std::initializer_list<int> keys;
        const char *sent, *status_line;
    } cases[] = {
        {{KEY_ENTER}, "ATS0=0 Q0 V1\rATDT5551234\r", "Sending modem dial command \"ATDT5551234\""},
        {{KEY_DOWN, KEY_ENTER},
         "ATS0=0 Q0 V1\rATS0=1\r",
         "Sending modem auto-answer command \"ATS0=1\""},
        {{KEY_DOWN, KEY_DOWN, KEY_ENTER},
         "ATS0=0 Q0 V1\rATA\r",
         "Sending modem manual answer command \"ATA\""},
    };
    set(SETTING_PHONE_NUMBER, "5551234");
    // At 1.5 s the OK falls inside the two-second pause after the initialization, while the
    // CONNECT comes after the one-second pause that follows the call command, so the session has
    // to wait for it.
    modem_.reply_delay_us = 1500000;
    auto reply = modem_.reply;
    std::vector<std::string> seen_while_waiting, seen_at_spawn;
    pc::TestPc::CursorPos cursor_while_waiting{};
    modem_.reply = [&](const std::string &command) {
        // The modem stores a command before it asks for the reply, so the count is already 2 for
        // the call command. The look 1.3 s later falls between the end of the pause, 19 ticks or
        // about 1.04 s, and the CONNECT at 1.5 s.
        if (modem_.commands.size() == 2)
            pc_.machine().schedule(pc_.machine().now_us() + 1300000, [&] {
                cursor_while_waiting = pc_.cursor();
                for (int row = 5; row <= 10; ++row)
                    seen_while_waiting.push_back(status(row));
            });
        return reply(command);
    };
    auto spawner = pc_.machine().spawner;
    pc_.machine().spawner = [&](const char *program, const char *const argv[]) {
        for (int row = 5; row <= 12; ++row)
            seen_at_spawn.push_back(status(row));
        EXPECT_EQ(pc_.cell(2, 5).attr, 0x1F);
        EXPECT_EQ(pc_.cell(2, 11).attr, 0x1F);
        return spawner(program, argv);
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.sent);
        modem_.commands.clear();
        modem_.line().clear_received();
        seen_while_waiting.clear();
        seen_at_spawn.clear();

        EXPECT_EQ(run(c.keys), 1);
        EXPECT_EQ(modem_.line().received_text(), c.sent);
        std::vector<std::string> lines = {
            "Channel configuration:  COM1 speed=9600 port=3F8 IRQ=4",
            "Sending modem initialization command \"ATS0=0 Q0 V1\"",
            c.status_line,
            "Press ESC to abort connection",
            "Waiting for modem to connect...",
            "",
        };
        EXPECT_EQ(seen_while_waiting, lines);
        EXPECT_EQ(cursor_while_waiting.x, 2);
        EXPECT_EQ(cursor_while_waiting.y, 10);
        // Rows 5 to 10 were read during the wait and rows 5 to 12 at the spawn. Row 10, empty
        // until then, takes the success text, and two more rows are added to match.
        lines.back() = "Connection successful";
        lines.push_back("Spawning Zarvonthelix...");
        lines.push_back("");
        EXPECT_EQ(seen_at_spawn, lines);
        ASSERT_EQ(modem_.commands.size(), 2u);
        // Two seconds of 19 ticks between the commands, less the time the first took to send.
        uint64_t gap = modem_.commands[1].first_us - modem_.commands[0].end_us;
        // At ten bits a byte, the 13 bytes of the initialization take about 13.5 ms at 9600 bits a
        // second, which the 20000 us taken off here cover.
        EXPECT_GE(gap, 37 * session_test::kUsPerTick - 20000);
        EXPECT_LE(gap, 39 * session_test::kUsPerTick);
    }
}

TEST_F(RunSession, RepliesToTheInitializationAreDropped) {
    // Were the modem's echo and its answer to the initialization left for the wait, this
    // "CONNECT" would connect.
    modem_.reply = [](const std::string &command) {
        // The call command gets an empty reply, which the modem does not send, so its echo is all
        // that the wait receives.
        return command == "ATS0=0 Q0 V1" ? std::string("\r\nCONNECT 9600\r\n") : std::string();
    };
    set(SETTING_MODEM_TIMEOUT, "15");
    // The error box waits for a key, and without one due the test PC would throw OutOfKeys instead
    // of letting run() return.
    dismiss_box_later();
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(box_message(), "Timed out waiting for modem to connect");
    EXPECT_TRUE(pc_.spawns.empty());
}

// The port is read as upper-case hex: "2f8" stops at the f, which leaves 2, shown as 002, and the
// IRQ after it is not reached and stays 0. The speed skips leading blanks and a plus sign and ends
// at the first character that is not a digit, so "\t1200x" gives 1200.
TEST_F(RunSession, FirstStatusLineShowsWhatTheTextsParseTo) {
    struct Case {
        const char *channel, *speed, *line;
    } cases[] = {
        {"COM1  port 3F8  IRQ 4", "9600", "Channel configuration:  COM1 speed=9600 port=3F8 IRQ=4"},
        {"COM4  port 2E8  IRQ 7", "115200",
         "Channel configuration:  COM4 speed=115200 port=2E8 IRQ=7"},
        {"COM2  port 2f8  IRQ 3", "9600", "Channel configuration:  COM2 speed=9600 port=002 IRQ=0"},
        {"COM3 port 3E8 IRQ 5", " +2400", "Channel configuration:  COM3 speed=2400 port=3E8 IRQ=5"},
        {"COM1  port 100  IRQ -3", "\t1200x",
         "Channel configuration:  COM1 speed=1200 port=100 IRQ=-3"},
    };
    set(SETTING_MODEM_TIMEOUT, "0");
    for (auto &c : cases) {
        SCOPED_TRACE(c.channel);
        serial_reset();
        set(SETTING_COM_CHANNEL, c.channel);
        set(SETTING_COM_SPEED, c.speed);
        dismiss_box_later();
        // With a time limit of 0 the session fails even in the COM1 case at 9600, where the
        // CONNECT is sent 20 ms after the call command and so arrives during the pause before the
        // wait.
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(status(5), c.line);
        EXPECT_EQ(pc_.cell(2, 5).attr, 0x1F);
    }
}

TEST_F(RunSession, LowerCaseHexKeepsTheTableEntryAndOpensWhatItHolds) {
    // COM2's entry points at the UART of 3E8h beforehand: the parsed 002 and IRQ 0 are refused,
    // so the port opens there, and the game is still told 002,0.
    serial_set_port(2, 0x3E8, 4);
    ScriptedModem modem3(pc_, 3);
    set(SETTING_COM_CHANNEL, "COM2  port 2f8  IRQ 3");
    EXPECT_EQ(run(), 1);
    // The table counts from 0, so index 1 is COM2. Its entry must come through the session
    // unchanged.
    EXPECT_EQ(ComPortTable.base[1], 0x3E8);
    EXPECT_EQ(ComPortTable.irq[1], 4);
    EXPECT_EQ(modem3.line().received_text(), "ATS0=0 Q0 V1\rATDT\r");
    EXPECT_EQ(pc_.line(2).received_text(), "");
    ASSERT_EQ(pc_.spawns.size(), 1u);
    EXPECT_EQ(pc_.spawns[0].argv[2], "002,0");
}

// The digit after COM must name one of the four channels: 5 and 0 lie just outside the range, and
// the last two texts have no digit at all.
TEST_F(RunSession, ChannelThatCannotOpenSendsNothing) {
    for (const char *channel : {"COM5  port 3F8  IRQ 4", "COM0  port 3F8  IRQ 4", "COM", ""}) {
        SCOPED_TRACE(channel);
        // A short text must not pick up the channel digit of what the buffer held before.
        set(SETTING_COM_CHANNEL, "COM2  port 2F8  IRQ 3");
        set(SETTING_COM_CHANNEL, channel);
        dismiss_box_later();
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(box_message(), "Failed initializing communication channel");
        // All four lines are checked, since a wrongly read digit could open a channel other than
        // the one under test.
        for (int n = 1; n <= 4; ++n) {
            EXPECT_EQ(pc_.line(n).received_text(), "");
            EXPECT_TRUE(pc_.line(n).controls().empty());
            EXPECT_TRUE(pc_.line(n).breaks().empty());
        }
    }
}

// 0, 100 and 149 are too low and 230400 is too high, while "fast" and the empty text hold no
// number and are refused in the same way.
TEST_F(RunSession, SpeedOutOfRangeClosesThePortWithoutABreak) {
    for (const char *speed : {"0", "100", "149", "230400", "fast", ""}) {
        SCOPED_TRACE(speed);
        FarPtr vector = dos_get_vector(0x0C);
        set(SETTING_COM_SPEED, speed);
        dismiss_box_later();
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(box_message(), "Failed initializing communication parameters");
        EXPECT_EQ(modem_.line().received_text(), "");
        EXPECT_TRUE(modem_.line().breaks().empty());
        // A line that was never opened would also show DTR down, so a recorded control change is
        // needed first to prove that the port was opened and then closed.
        ASSERT_FALSE(modem_.line().controls().empty());
        EXPECT_FALSE(modem_.line().dtr()) << "closed";
        EXPECT_EQ(dos_get_vector(0x0C), vector);
    }
}

// A transmitter that stalls as the port opens, with its ring nearly full: the driver gives
// up on a byte after 95 ticks.
class StallingLine : public pc::ScriptedLine {
  public:
    StallingLine(pc::Machine &m, uint16_t queued) : ScriptedLine(m), queued_(queued) {}
    void set_control(bool dtr, bool rts) override {
        ScriptedLine::set_control(dtr, rts);
        // Raising DTR is the sign that the port is opening. The stall is set up just once, and the
        // drop of DTR at the close must not set it up either.
        if (!dtr || stalled_)
            return;
        stalled_ = true;
        tx_idle = 0;
        tx_count = queued_;
        tx_tail = 0;
        // The mask wraps the head as the ring does. For a full ring 4096 becomes 0, equal to the
        // tail, so only tx_count tells full from empty.
        tx_head = queued_ & (SERIAL_RING_SIZE - 1);
    }

  private:
    uint16_t queued_;
    bool stalled_ = false;
};

// With 4096 queued, the first byte already finds no room. With 4084, the 12 characters fit and the
// carriage return does not. With 4083, all 13 bytes fit, so the initialization passes and the call
// command fails, with the other message.
TEST_F(RunSession, RefusedCommandIsReportedThenTheLineHungUp) {
    // The initialization is 13 bytes with its carriage return.
    struct Case {
        uint16_t queued;
        const char *message;
    } cases[] = {
        {4096, "Failed sending initialization command to modem"},
        {4096 - 12, "Failed sending initialization command to modem"}, // the CR is refused
        {4096 - 13, "Failed sending command to modem"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.queued);
        serial_reset();
        auto owned = std::make_unique<StallingLine>(pc_.machine(), c.queued);
        // The pointer is moved into the test PC below, so the checks need a reference taken
        // beforehand.
        StallingLine &line = *owned;
        pc_.attach_line(1, std::move(owned));
        uint64_t key_at = pc_.machine().now_us() + 3600000000ull;
        dismiss_box_later();
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(box_message(), c.message);
        EXPECT_EQ(line.received_text(), "") << "a stalled transmitter sends nothing";
        ASSERT_EQ(line.breaks().size(), 2u);
        EXPECT_TRUE(line.breaks()[0].on);
        EXPECT_GE(line.breaks()[0].us, key_at) << "the break follows the box";
        EXPECT_FALSE(line.dtr());
        // The break has to end before DTR drops, so the last control change may not be earlier
        // than the last break record.
        EXPECT_GE(line.controls().back().us, line.breaks().back().us);
    }
}

} // namespace
