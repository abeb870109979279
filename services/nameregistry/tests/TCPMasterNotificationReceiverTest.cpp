/*
 * Drives a receiver that turns messages read from a stream socket into pulses. The test writes
 * into one end of a socket pair, calls onReadable by hand, and takes the pulses from a channel of
 * its own process.
 */
#include "TCPMasterNotificationReceiver.hpp"

#include <plat/neutrino.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

namespace
{
int receivePulse(int chid, std::uint32_t& value)
{
    const std::uint64_t ns = 2000000000ull;
    // The timeout covers the next blocking call, so it must be armed right before the receive;
    // without a pulse the helper gives -1 after 2 s.
    plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_RECEIVE, nullptr, &ns, nullptr);
    struct plat_pulse p;
    if (plat_msg_receive_pulse(chid, &p, sizeof p, nullptr) != 0)
        return -1;
    value = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p.value.sival_ptr));
    return p.code;
}

TEST(TCPMasterNotificationReceiver, MessagesInPiecesBecomePulses)
{
    plat::test::World world;
    world.enter();
    const int chid = plat_channel_create(0);
    const int coid = plat_connect_attach(0, getpid(), chid, PLAT_NTO_SIDE_CHANNEL, 0);
    ASSERT_GE(coid, 0);
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    TCPMasterNotificationReceiver receiver(sv[0], coid, 10);

    const std::uint8_t two[16] = {20, 0, 0, 0, 0xA0, 0x86, 0x01, 0, 21, 0, 0, 0, 7, 0, 0, 0};
    // Each message is eight bytes, code then value, low byte first. The cut after five bytes falls
    // inside the first value, so the receiver must keep the piece until the rest arrives.
    ASSERT_EQ(5, write(sv[1], two, 5)); // a message in pieces
    EXPECT_TRUE(receiver.onReadable());
    ASSERT_EQ(11, write(sv[1], two + 5, 11));
    EXPECT_TRUE(receiver.onReadable());
    std::uint32_t value = 0;
    EXPECT_EQ(20, receivePulse(chid, value));
    EXPECT_EQ(100000u, value);
    EXPECT_EQ(21, receivePulse(chid, value));
    EXPECT_EQ(7u, value);

    close(sv[1]);
    EXPECT_FALSE(receiver.onReadable()); // end of stream ends the receiver
    EXPECT_EQ(-1, receiver.socket());
    plat_connect_detach(coid);
    plat_channel_destroy(chid);
}
} // namespace
