// The program's serial driver on the test PC with the host's batch window: what it sees is
// what it sees with a wake-up a character.
#include "../serial/serial_link_fixture.h"

namespace {

using serial_test::SerialLink;

class BatchedLink : public SerialLink, public ::testing::WithParamInterface<uint64_t> {
  protected:
    void SetUp() override {
        SerialLink::SetUp();
        m().set_batch_us(GetParam());
        m().before_wait.push_back([this] { ++waits; });
    }
    int waits = 0;
};

TEST_P(BatchedLink, BothWaysAtTheWiresPace) {
    open();
    std::vector<uint8_t> out = data(2000, 1);
    uint64_t start = m().now_us();
    peer().send(data(2000));
    std::vector<uint8_t> got;
    for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(serial_send_byte(out[i]), 1);
        while (!serial_receive_empty())
            got.push_back(uint8_t(serial_receive_byte()));
    }
    settle();
    while (!serial_receive_empty())
        got.push_back(uint8_t(serial_receive_byte()));
    printf("took %lu waits %d got %zu sent %zu\n", (unsigned long)(m().now_us() - start), waits,
           got.size(), peer_got().size());
    EXPECT_EQ(got, data(2000));
    EXPECT_EQ(peer_got(), out);
    EXPECT_EQ(pc_.uart(1).overruns(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Window, BatchedLink, ::testing::Values(0, 2000, 10000));

} // namespace
