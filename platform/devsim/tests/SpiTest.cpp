// SPI nodes driven by a client process.
#include "DevsimFixture.hpp"

#include <devsim/SpiDevice.hpp>

namespace
{

using devsim::Bytes;
using devsim::SpiDevice;

struct SpiStep
{
    const char* command; // "%" stands for the open fd
    const char* answer;
};

// Puts the descriptor in place of the first "%". A command without one, such as "timeout 50",
// passes through unchanged.
std::string withFd(const std::string& cmd, const std::string& fd)
{
    std::string s = cmd;
    size_t at = s.find('%');
    if (at != std::string::npos)
        s.replace(at, 1, fd);
    return s;
}

class SpiTest : public DevsimBoardTest
{
};

TEST_F(SpiTest, TransfersKeepTheirMisoForReads)
{
    // A transfer's answer is kept for later reads and used up by them. A new write replaces what
    // is left, and its own length sets how much is kept: one byte written after three leaves A1
    // alone. Past the six answer bytes the line idles at FF, and a read with nothing kept gives no
    // bytes.
    struct Seq
    {
        const char* name;
        std::vector<SpiStep> steps;
    } const seqs[] = {
        {"write 4, read 4", {{"write % 01020304", "ok 4"}, {"read % 4", "ok A1A2A3A4"}, {"read % 4", "ok "}}},
        {"read before any write", {{"read % 4", "ok "}}},
        {"long read gives what is kept", {{"write % 0102", "ok 2"}, {"read % 16", "ok A1A2"}}},
        {"second write replaces", {{"write % 010203", "ok 3"}, {"write % 05", "ok 1"}, {"read % 8", "ok A1"}}},
        {"reads consume", {{"write % 01020304", "ok 4"}, {"read % 3", "ok A1A2A3"}, {"read % 3", "ok A4"}}},
        {"idle past the answer", {{"write % 0000000000000000", "ok 8"}, {"read % 8", "ok A1A2A3A4A5A6FFFF"}}},
    };
    // Each sequence gets a node of its own, as kept bytes would otherwise carry over into the next
    // one.
    for (size_t i = 0; i < sizeof seqs / sizeof seqs[0]; ++i)
        board.emplace<SpiDevice>("/dev/spi" + std::to_string(i)).setAnswer({0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6});
    serve();
    for (size_t i = 0; i < sizeof seqs / sizeof seqs[0]; ++i)
    {
        std::string fd = open("/dev/spi" + std::to_string(i));
        ASSERT_FALSE(fd.empty());
        for (auto& st : seqs[i].steps)
            EXPECT_EQ(ask(withFd(st.command, fd)), st.answer) << seqs[i].name << ": " << st.command;
    }
}

TEST_F(SpiTest, ModeDevctlAndMismatch)
{
    // The 3 is the mode the chip wants; the client starts in mode 0.
    auto& spi = board.emplace<SpiDevice>("/dev/spi20", 3);
    spi.setTransfer([](const Bytes& mosi, Bytes& miso) { miso = mosi; }); // echoes what reaches it
    serve();
    std::string fd = open("/dev/spi20");
    ASSERT_FALSE(fd.empty());
    // Mode 0 (never set) against a mode-3 chip: 81 reaches it as 03, its 03 comes back as 06.
    EXPECT_EQ(ask("write " + fd + " 81"), "ok 1");
    // The values match a rotation left by one bit each way: 1000 0001 becomes 0000 0011 at the
    // chip, and the echo of that becomes 0000 0110 at the client.
    EXPECT_EQ(ask("read " + fd + " 1"), "ok 06");
    // The mode is sent as a 4-byte word, low byte first. Mode 4 is refused and mode 3 accepted,
    // after which 81 passes through unchanged.
    EXPECT_EQ(ask("devctl " + fd + " 8004050B 04000000 4"), "error EINVAL");
    EXPECT_EQ(ask("devctl " + fd + " 8004050B 03000000 4"), "ok 0 03000000");
    EXPECT_EQ(ask("write " + fd + " 81"), "ok 1");
    EXPECT_EQ(ask("read " + fd + " 1"), "ok 81");
    EXPECT_EQ(spi.clientMode(), 3);
    // The spi records show the client's side of the bus: in the mismatched transfer mosi is the 81
    // it sent and miso the 06 it got, not the 03 seen by the chip.
    EXPECT_TRUE(devsim::test::logHasInOrder(logFile(), {
                                                           "open /dev/spi20",
                                                           "mode-mismatch /dev/spi20 mode=0 want=3",
                                                           "spi /dev/spi20 mode=0 mosi=81 miso=06",
                                                           "devctl /dev/spi20 cmd=8004050B in=03000000 out=",
                                                           "spi /dev/spi20 mode=3 mosi=81 miso=81",
                                                       }));
}

TEST_F(SpiTest, FaultsFireAsRuled)
{
    board.emplace<SpiDevice>("/dev/spi1").setAnswer({0xA1, 0xA2, 0xA3, 0xA4});
    serve();
    std::string fd = open("/dev/spi1");
    ASSERT_FALSE(fd.empty());
    struct Case
    {
        const char* fault;
        std::vector<SpiStep> steps;
    } const cases[] = {
        {"fault busy /dev/spi1", {{"write % 01020304", "error EBUSY"}, {"write % 01020304", "ok 4"}}},
        {"fault short spi1 k=2", {{"write % 01020304", "ok 2"}, {"read % 4", "ok A1A2"}}},
        {"fault corrupt /dev/spi1 k=1", {{"write % 01020304", "ok 4"}, {"read % 4", "ok A15DA3A4"}}},
        {"fault busy /dev/spi1 match=9F??", {{"write % 9E00", "ok 2"}, {"write % 9F01", "error EBUSY"}}},
        {"fault busy * req=spi nth=2 count=2",
         {{"write % 00", "ok 1"},
          {"write % 00", "error EBUSY"},
          {"write % 00", "error EBUSY"},
          {"write % 00", "ok 1"}}},
        {"fault busy /dev/spi1 req=i2c-w", {{"write % 00", "ok 1"}}},
        // Held until the client's 50 ms time-out; the board serves on.
        {"fault timeout /dev/spi1",
         {{"timeout 50", "ok"}, {"write % 01020304", "error ETIMEDOUT"}, {"write % 01020304", "ok 4"}}},
    };
    for (auto& c : cases)
    {
        EXPECT_EQ(board.command(c.fault), "ok") << c.fault;
        for (auto& st : c.steps)
            EXPECT_EQ(ask(withFd(st.command, fd)), st.answer) << c.fault << ": " << st.command;
        // The rule for i2c-w does not fire on an SPI transfer and would still be pending, so rules
        // are cleared after each case.
        EXPECT_EQ(board.command("clear"), "ok");
    }
    // A short transfer is logged with the two bytes that passed, and a corrupted one with the
    // changed byte, as the client received it.
    EXPECT_TRUE(devsim::test::logHasInOrder(logFile(), {
                                                           "fault /dev/spi1 kind=busy req=spi",
                                                           "fault /dev/spi1 kind=short req=spi k=2",
                                                           "spi /dev/spi1 mode=0 mosi=0102 miso=A1A2",
                                                           "fault /dev/spi1 kind=corrupt req=spi k=1",
                                                           "spi /dev/spi1 mode=0 mosi=01020304 miso=A15DA3A4",
                                                           "fault /dev/spi1 kind=timeout req=spi",
                                                       }));
}

} // namespace
