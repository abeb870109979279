// Serial ports: a pty pair behind "/dev/serN", driven by a client process
// through native termios calls while the test plays the model.
#include "DevsimFixture.hpp"

#include <devsim/SerialPort.hpp>

#include <chrono>

namespace
{

using devsim::Bytes;
using devsim::SerialPort;

class SerialTest : public DevsimBoardTest
{
protected:
    // The port joins the board while the fixture is being built, after the base class made the
    // board and before a test calls serve().
    SerialPort& port = board.emplace<SerialPort>("/dev/ser3");

    Bytes received(size_t n)
    {
        // A time-out is noted as a failure but does not end the helper: take() still returns what
        // did arrive, and the caller's comparison then shows it. Bytes taken are gone, so the next
        // call sees later ones alone.
        EXPECT_TRUE(port.waitReceived(n, plat::test::scaledTimeout(10000))) << "wanted " << n << " bytes";
        return port.take();
    }
    // What the client reads once input is there.
    std::string clientReads(const std::string& fd)
    {
        // Bytes sent by the model need time to reach the client, so it polls before it reads. The
        // read asks for up to 64 bytes and gives back what is there.
        EXPECT_EQ(ask("poll " + fd + " in 10000"), "ok 1");
        return ask("read " + fd + " 64");
    }
};

TEST_F(SerialTest, ARawPortPassesLineEndsUnchangedAndNeverEchoes)
{
    serve();
    const std::string fd = open("/dev/ser3");
    ASSERT_NE(fd, "");
    // speed, echo, canonical, CR to NL, output processing, character size
    EXPECT_EQ(ask("tty " + fd + " get"), "ok 9600 0 0 0 0 8");
    ASSERT_EQ(ask("write " + fd + " 0A0D41"), "ok 3");
    // Line feed and carriage return are the bytes a terminal in its usual mode would change, so
    // both are sent in each direction.
    EXPECT_EQ(received(3), (Bytes{0x0A, 0x0D, 0x41}));
    EXPECT_EQ(port.send(Bytes{0x0D, 0x0A}), 2u);
    // The first bytes the client gets are the model's: nothing of its own came back.
    EXPECT_EQ(clientReads(fd), "ok 0D0A");
    EXPECT_EQ(ask("devctl " + fd + " 8004050B 00000000 4"), "error ENOTTY");
    const std::vector<std::string> want = {
        "open /dev/ser3",
        "ser-in /dev/ser3 data=0A0D41",
        "ser-out /dev/ser3 data=0D0A",
    };
    EXPECT_EQ(devsim::test::logTexts(logFile()), want);
}

TEST_F(SerialTest, TheUnitsSpeedIsSeenAndAMismatchGarblesBothWays)
{
    serve();
    std::string fd = open("/dev/ser3");
    ASSERT_EQ(ask("tty " + fd + " speed 57600"), "ok");
    // The board learns the client's speed change without any data being sent. The device itself
    // stays at 9600 until the "set" command further down.
    EXPECT_EQ(port.unitBaud(), 57600u);
    // A find() result of 0 means that the status answer begins with this text.
    EXPECT_EQ(board.command("status").find("/dev/ser3 serial power=on opens=0 baud=9600 unit=57600"), 0u);
    ASSERT_EQ(ask("write " + fd + " 4142"), "ok 2");
    // A speed mismatch keeps the number of bytes but turns each into 00, here and in the other
    // direction below. The log also records the garbled bytes, not those that were sent.
    EXPECT_EQ(received(2), (Bytes{0x00, 0x00}));
    EXPECT_EQ(port.send(Bytes{0x55, 0xAA}), 2u);
    EXPECT_EQ(clientReads(fd), "ok 0000");
    EXPECT_TRUE(devsim::test::logHasInOrder(
        logFile(), {"baud-mismatch /dev/ser3 dir=in device=9600 unit=57600", "ser-in /dev/ser3 data=0000",
                    "baud-mismatch /dev/ser3 dir=out device=9600 unit=57600", "ser-out /dev/ser3 data=0000"}));
    // The speed outlives the client's descriptor.
    ASSERT_EQ(ask("close " + fd), "ok");
    fd = open("/dev/ser3");
    EXPECT_EQ(ask("tty " + fd + " get"), "ok 57600 0 0 0 0 8");
    // With the device at the unit's speed the bytes pass.
    ASSERT_EQ(board.command("set ser3 baud 57600"), "ok");
    ASSERT_EQ(ask("write " + fd + " 4142"), "ok 2");
    EXPECT_EQ(received(2), (Bytes{0x41, 0x42}));
    EXPECT_EQ(board.command("set ser3 baud 12345"), "error bad baud '12345'");
}

TEST_F(SerialTest, FlushDiscardsWhatTheClientHasNotRead)
{
    serve();
    const std::string fd = open("/dev/ser3");
    EXPECT_EQ(port.send(Bytes{'A', 'B', 'C'}), 3u);
    // Without this wait the flush could run before the three bytes arrive, and they would then
    // turn up in the later read.
    EXPECT_EQ(ask("poll " + fd + " in 10000"), "ok 1");
    ASSERT_EQ(ask("tty " + fd + " flush in"), "ok");
    // A poll with no waiting time finds nothing, so the 44 read at the end is the D sent after the
    // flush.
    EXPECT_EQ(ask("poll " + fd + " in 0"), "ok 0");
    EXPECT_EQ(port.send(Bytes{'D'}), 1u);
    EXPECT_EQ(clientReads(fd), "ok 44");
}

TEST_F(SerialTest, DroppedBytesAreLostOnTheWay)
{
    serve();
    const std::string fd = open("/dev/ser3");
    // With k=2 the first two bytes are lost and the rest pass: 41 42 43 44 arrives as 43 44. The
    // client is still told that all 4 were written.
    ASSERT_EQ(board.command("fault drop ser3 req=ser-in k=2"), "ok");
    ASSERT_EQ(ask("write " + fd + " 41424344"), "ok 4");
    EXPECT_EQ(received(2), (Bytes{0x43, 0x44}));
    ASSERT_EQ(ask("write " + fd + " 45"), "ok 1"); // the rule fired once
    EXPECT_EQ(received(1), (Bytes{0x45}));
    ASSERT_EQ(board.command("fault drop ser3 req=ser-out"), "ok");
    // Without k the whole send is lost and returns 0. It leaves no ser-out record, and the rule is
    // then used up, so Z passes.
    EXPECT_EQ(port.send(Bytes{'X', 'Y'}), 0u);
    EXPECT_EQ(port.send(Bytes{'Z'}), 1u);
    EXPECT_EQ(clientReads(fd), "ok 5A");
    EXPECT_TRUE(devsim::test::logHasInOrder(
        logFile(), {"ser-in /dev/ser3 data=4344", "ser-in /dev/ser3 data=45", "ser-out /dev/ser3 data=5A"}));
}

TEST_F(SerialTest, PacingGivesBytesTheTimeTheirSpeedTakes)
{
    serve();
    const std::string fd = open("/dev/ser3");
    ASSERT_EQ(board.command("set ser3 pace 1"), "ok");
    // 48 bytes at 9600 Bd 8N1 take 50 ms on the wire.
    const auto start = std::chrono::steady_clock::now();
    // 96 hex digits make 48 bytes. With start and stop bits each takes 10 bits on the wire, and
    // 480 bits at 9600 a second last 50 ms.
    ASSERT_EQ(ask("write " + fd + " " + std::string(96, '5')), "ok 48");
    EXPECT_EQ(received(48).size(), 48u);
    // Only the lower bound is checked, so a slow machine cannot fail the test here.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST_F(SerialTest, PowerOffHangsTheLineUpAndPowerOnStartsAfresh)
{
    serve();
    const std::string fd = open("/dev/ser3");
    // A speed other than the default makes the reset visible: after power-on a new open finds 9600
    // again.
    ASSERT_EQ(ask("tty " + fd + " speed 115200"), "ok");
    ASSERT_EQ(board.command("power ser3 off"), "ok");
    EXPECT_EQ(ask("write " + fd + " 41"), "error EIO");
    // The helper returns an empty string when the open is refused.
    EXPECT_EQ(open("/dev/ser3"), "");
    ASSERT_EQ(board.command("power ser3 on"), "ok");
    const std::string again = open("/dev/ser3");
    ASSERT_NE(again, "");
    EXPECT_EQ(ask("tty " + again + " get"), "ok 9600 0 0 0 0 8");
    ASSERT_EQ(ask("write " + again + " 42"), "ok 1");
    EXPECT_EQ(received(1), (Bytes{0x42}));
}

} // namespace
