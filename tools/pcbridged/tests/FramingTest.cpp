// The frame reader of a running pcbridged, with raw bytes.
#include "BridgeFixture.hpp"

#include <unistd.h>

#include <chrono>

using namespace pcbtest;

namespace
{
// Opens a connection to the unit server and checks the answer.
int openTo(int port, int pid, int chid)
{
    int const s = connectTo(port);
    EXPECT_TRUE(sendBytes(s, frame(opening(1, 0, pid, chid))));
    Bytes a;
    EXPECT_TRUE(readFrame(s, a));
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.size() >= 32 ? rd32(a, 28) : 1u, 0u);
    return s;
}

Bytes message(std::string const& text, Bytes surplus = {})
{
    Bytes m = msgHeader(static_cast<std::int32_t>(text.size()), static_cast<std::int32_t>(text.size()));
    m.insert(m.end(), text.begin(), text.end());
    m.insert(m.end(), surplus.begin(), surplus.end());
    return frame(m);
}

std::string replyText(Bytes const& a)
{
    return a.size() > 56 ? std::string(a.begin() + 56, a.end()) : std::string();
}
} // namespace

TEST_F(PcBridgeDaemon, SurplusOfAFrameIsSkipped)
{
    start();
    int pid = 0, chid = 0;
    auto echo = echoServer(&pid, &chid);
    int const s = openTo(connPort, pid, chid);
    ASSERT_TRUE(sendBytes(s, message("hello", Bytes(300, 0xEE))));
    ASSERT_TRUE(sendBytes(s, message("world")));
    Bytes a;
    ASSERT_TRUE(readFrame(s, a));
    EXPECT_EQ(rd32(a, 0), 2u);
    EXPECT_EQ(rd32(a, 4), 5u);
    EXPECT_EQ(replyText(a), "hello");
    ASSERT_TRUE(readFrame(s, a));
    EXPECT_EQ(replyText(a), "world");
    close(s);
}

TEST_F(PcBridgeDaemon, BrokenFramesCloseTheirConnectionOnly)
{
    start();
    int pid = 0, chid = 0;
    auto echo = echoServer(&pid, &chid);
    Bytes badMagic = message("x");
    badMagic[0] = 0x50;
    Bytes aboveCap = frame({});
    le32(aboveCap, 4, (1u << 20) + 1);
    Bytes srcBeyond = frame(msgHeader(500, 4));
    srcBeyond.insert(srcBeyond.end(), {'a', 'b', 'c'});
    struct Case
    {
        char const* what;
        Bytes bytes;
        bool shutWrite; // a short header: the rest never comes
    } const cases[] = {
        {"bad magic", badMagic, false},
        {"short header", {0x51, 0x43, 0x50, 0x4B, 4, 0}, true},
        {"above the cap", aboveCap, false},
        {"srcmsglen beyond its frame", srcBeyond, false},
    };
    for (Case const& c : cases)
    {
        int const s = openTo(connPort, pid, chid);
        ASSERT_TRUE(sendBytes(s, c.bytes)) << c.what;
        if (c.shutWrite)
        {
            shutdown(s, SHUT_WR);
        }
        EXPECT_TRUE(closedWithoutData(s, 10000)) << c.what;
        close(s);
        // The next connection is served.
        int const t = openTo(connPort, pid, chid);
        ASSERT_TRUE(sendBytes(t, message("next")));
        Bytes a;
        ASSERT_TRUE(readFrame(t, a)) << c.what;
        EXPECT_EQ(replyText(a), "next");
        close(t);
    }
    EXPECT_TRUE(slogHas("above the cap"));
}

TEST_F(PcBridgeDaemon, OpeningLateOrOfTheWrongKindIsClosedWithoutAnswer)
{
    start();
    // Late on the connection and on the device-access port alike.
    int const late = connectTo(connPort);
    int const lateDevice = connectTo(resPort);
    auto const t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(closedWithoutData(late, 10000));
    auto const ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 2500);
    close(late);
    EXPECT_TRUE(closedWithoutData(lateDevice, 10000));
    close(lateDevice);
    EXPECT_TRUE(waitForSlog(" - ResMgrThread: timeout while receiving init message."));

    int const wrong = connectTo(connPort);
    ASSERT_TRUE(sendBytes(wrong, frame(opening(2, 0, 1, 1))));
    EXPECT_TRUE(closedWithoutData(wrong, 10000));
    close(wrong);
}

TEST_F(PcBridgeDaemon, AHalfSentFrameIsClosedAnIdlePeerIsNot)
{
    start({"-v"}, {"ZY_NET_STALL_TIMEOUT_MS=300"});
    int pid = 0, chid = 0;
    auto echo = echoServer(&pid, &chid);
    int const idle = openTo(connPort, pid, chid);
    int const half = openTo(connPort, pid, chid);
    Bytes const m = message("hello");
    ASSERT_TRUE(sendBytes(half, Bytes(m.begin(), m.begin() + 20)));
    EXPECT_TRUE(closedWithoutData(half, 10000));
    close(half);
    // The idle peer has been quiet for longer than the bound: its next
    // frame's deadline starts with that frame.
    ASSERT_TRUE(sendBytes(idle, m));
    Bytes a;
    ASSERT_TRUE(readFrame(idle, a));
    EXPECT_EQ(replyText(a), "hello");
    close(idle);
}
