// A mebibyte each way at 115200 bit/s through the driver and the test PC's UART, with a peer
// that pauses at random and a foreground that keeps up or falls behind. What the foreground
// gets is checked against a model of the receive ring's rules: a byte that arrives while 4096
// are waiting is lost, every other one is delivered in order; XOFF when a store makes 3096,
// XON when a take leaves 1000.
#include "serial/serial.h"
#include "serial_link_fixture.h"

#include <gtest/gtest.h>

#include <deque>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

class ReceiveRingModel {
  public:
    explicit ReceiveRingModel(const Bytes &incoming) : incoming_(incoming) {}

    // The UART has received `arrived` bytes in all: store or drop the new ones, in order.
    void arrive(uint64_t arrived) {
        for (; seen_ < arrived; ++seen_) {
            if (held_.size() == SERIAL_RING_SIZE) {
                ++lost;
                continue;
            }
            held_.push_back(incoming_.at(seen_));
            if (held_.size() == 3096 && !xoff_) {
                xoff_ = true;
                ++xoffs;
            }
        }
    }
    // The byte a take must give.
    int take() {
        if (held_.empty())
            return -1;
        int b = held_.front();
        held_.pop_front();
        if (held_.size() == 1000 && xoff_) {
            xoff_ = false;
            ++xons;
        }
        return b;
    }
    uint64_t seen() const { return seen_; }

    uint64_t lost = 0, xoffs = 0, xons = 0;

  private:
    const Bytes &incoming_;
    std::deque<uint8_t> held_;
    uint64_t seen_ = 0;
    bool xoff_ = false;
};

class SerialSoak : public serial_test::SerialLink {
  protected:
    void TearDown() override {
        if (peer_event_)
            m().cancel(peer_event_);
        SerialLink::TearDown();
    }

    // The peer stops offering bytes now and then, for up to 200 ms.
    void schedule_peer_pause() {
        uint64_t at = m().now_us() + std::uniform_int_distribution<uint64_t>(10000, 2000000)(rng_);
        peer_event_ = m().schedule(at, [this] {
            peer().pause();
            uint64_t back = m().now_us() + std::uniform_int_distribution<uint64_t>(1, 200000)(rng_);
            peer_event_ = m().schedule(back, [this] {
                peer().resume();
                schedule_peer_pause();
            });
        });
    }

    std::mt19937 rng_{20240611};
    pc::EventId peer_event_ = 0;
};

struct Scenario {
    const char *name;
    bool foreground_stalls;
    bool peer_honours_xoff;
};
void PrintTo(const Scenario &s, std::ostream *os) {
    *os << s.name;
}

class SerialSoakRun : public SerialSoak, public ::testing::WithParamInterface<Scenario> {};

// A mebibyte each way; a quarter of one under the sanitizers, which run it nearly twenty times
// slower, so the soak stays well inside its time-out on a small machine.
#ifdef VTX_SANITIZED
constexpr size_t kSoakBytes = 1 << 18;
#else
constexpr size_t kSoakBytes = 1 << 20;
#endif

TEST_P(SerialSoakRun, EachWayLosesExactlyWhatTheRingRulesSay) {
    const Scenario &s = GetParam();
    constexpr size_t kBytes = kSoakBytes;
    Bytes incoming(kBytes), outgoing(kBytes);
    for (auto &b : incoming)
        b = uint8_t(rng_()); // XON, XOFF and FFh among them: data like any other
    for (auto &b : outgoing)
        do
            b = uint8_t(rng_());
        while (b == 0x11 || b == 0x13);

    open();
    peer().set_software_flow(s.peer_honours_xoff);
    uint64_t received_before = pc_.uart(1).received();
    auto arrived = [&] { return pc_.uart(1).received() - received_before; };
    peer().send(incoming);
    schedule_peer_pause();

    ReceiveRingModel model(incoming);
    uint64_t delivered = 0, stall_until = 0;
    uint64_t next_stall = m().now_us() + 500000;
    size_t sent = 0;
    bool mismatch = false;
    while (model.seen() < kBytes || delivered + model.lost < kBytes || sent < kBytes) {
        uint64_t now = m().now_us();
        if (s.foreground_stalls && now >= next_stall) {
            stall_until = now + std::uniform_int_distribution<uint64_t>(200000, 1500000)(rng_);
            next_stall =
                stall_until + std::uniform_int_distribution<uint64_t>(300000, 3000000)(rng_);
        }
        if (now < stall_until) {
            ticks_now(); // busy elsewhere
            model.arrive(arrived());
            continue;
        }
        // A take runs without the PC's time moving, so every arrival before it is known.
        model.arrive(arrived());
        while (!serial_receive_empty()) {
            int expected = model.take();
            int got = serial_receive_byte();
            if (got != expected && !mismatch) {
                ADD_FAILURE() << "take " << delivered << ": got " << got << ", expected "
                              << expected;
                mismatch = true;
            }
            ++delivered;
            model.arrive(arrived());
        }
        if (sent < kBytes)
            ASSERT_EQ(serial_send_byte(outgoing[sent++]), 1) << sent;
        else
            ticks_now();
        model.arrive(arrived());
        ASSERT_LT(m().now_us(), 3600000000u) << "the soak does not end";
    }
    m().cancel(peer_event_);
    peer_event_ = 0;
    settle();

    EXPECT_FALSE(mismatch);
    EXPECT_EQ(pc_.uart(1).overruns(), 0u);
    EXPECT_EQ(delivered + model.lost, kBytes);
    if (!s.foreground_stalls || s.peer_honours_xoff)
        EXPECT_EQ(model.lost, 0u) << "not one byte lost";
    else
        EXPECT_GT(model.lost, 0u) << "the stalls must overfill the ring";
    EXPECT_EQ(model.xoffs > 0, s.foreground_stalls);

    Bytes data;
    uint64_t xoffs = 0, xons = 0;
    for (auto &b : peer().received()) {
        if (b.value == 0x13)
            ++xoffs;
        else if (b.value == 0x11)
            ++xons;
        else
            data.push_back(b.value);
    }
    EXPECT_TRUE(data == outgoing) << "sent " << data.size() << " of " << outgoing.size();
    EXPECT_EQ(xoffs, model.xoffs);
    EXPECT_EQ(xons, model.xons);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, SerialSoakRun,
                         ::testing::Values(Scenario{"KeepsUp", false, false},
                                           Scenario{"FallsBehindPeerHonoursXoff", true, true},
                                           Scenario{"FallsBehindPeerIgnoresXoff", true, false}),
                         [](const ::testing::TestParamInfo<Scenario> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
