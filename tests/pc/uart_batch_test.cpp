// The program's serial driver on the test PC with the host's batch window (and without one):
// what it sees is the same either way, only the number of wake-ups differs.
#include "../serial/serial_link_fixture.h"

namespace {

using serial_test::SerialLink;

constexpr uint8_t XON = 0x11, XOFF = 0x13;
constexpr uint64_t kCharacterUs = 87; // 10 bits at 115200 bit/s, rounded up

class BatchedLink : public SerialLink, public ::testing::WithParamInterface<uint64_t> {
  protected:
    void SetUp() override {
        SerialLink::SetUp();
        m().set_batch_us(GetParam());
        m().before_wait.push_back([this] { ++waits; });
    }
    int waits = 0;
};

// Both ways at once at the wire's pace, every byte in order, none overrun.
TEST_P(BatchedLink, BothWaysAtTheWiresPace) {
    open();
    std::vector<uint8_t> out = data(2000, 1), got;
    uint64_t start = m().now_us();
    waits = 0;
    peer().send(data(2000));
    for (uint8_t b : out) {
        ASSERT_EQ(serial_send_byte(b), 1);
        while (!serial_receive_empty())
            got.push_back(uint8_t(serial_receive_byte()));
    }
    ASSERT_TRUE(wait_until([&] {
        while (!serial_receive_empty())
            got.push_back(uint8_t(serial_receive_byte()));
        return got.size() >= 2000;
    }));
    uint64_t took = m().now_us() - start;
    settle();
    EXPECT_EQ(got, data(2000));
    EXPECT_EQ(peer_got(), out);
    EXPECT_EQ(pc_.uart(1).overruns(), 0u);
    EXPECT_GE(took, 2000 * (kCharacterUs - 1));
    EXPECT_LE(took, 2000 * kCharacterUs + GetParam() + 1000);
    if (GetParam() > 0) {
        EXPECT_LE(waits, int(2000 * kCharacterUs / GetParam()) + 8);
    }
}

// XOFF goes as the 3096th byte is stored and XON when a take leaves 1000, as without batches.
TEST_P(BatchedLink, FlowControlThresholdsStay) {
    open();
    peer().send(data(3200));
    settle();
    EXPECT_EQ(rx_count, 3200);
    EXPECT_EQ(xoff_sent, 1);
    ASSERT_EQ(peer_got(), std::vector<uint8_t>{XOFF});
    EXPECT_EQ(pc_.uart(1).overruns(), 0u);
    for (int left = 3200; left > 1000; --left) {
        ASSERT_GE(serial_receive_byte(), 0);
        settle();
        ASSERT_EQ(peer().received().size(), left - 1 <= 1000 ? 2u : 1u) << left - 1;
    }
    EXPECT_EQ(peer_got(), (std::vector<uint8_t>{XOFF, XON}));
}

INSTANTIATE_TEST_SUITE_P(Window, BatchedLink, ::testing::Values(0, 2000, 10000));

} // namespace
