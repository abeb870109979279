// I2C nodes driven by a client process.
#include "DevsimFixture.hpp"

#include <devsim/I2cDevice.hpp>

namespace
{

// Fixture with one register map on the board: registers 0x10 to 0x12 hold AA, BB and CC. The node
// is placed before serve() and opened after it. The ASSERT in SetUp stops a test from building
// commands around an empty fd.
class I2cTest : public DevsimBoardTest
{
protected:
    devsim::I2cRegisterMap* map = nullptr;
    std::string fd;
    void SetUp() override
    {
        map = &board.emplace<devsim::I2cRegisterMap>("/dev/i2c/i2c_3/hd");
        map->setRegs(0x10, {0xAA, 0xBB, 0xCC});
        serve();
        fd = open("/dev/i2c/i2c_3/hd");
        ASSERT_FALSE(fd.empty());
    }
};

// The 12 bytes of header come back unchanged and the received bytes start at offset 12, over the
// register number that was sent. Three bytes end at 15, so the last of the 16 stays 00. Eight
// would need 12 + 8 = 20 bytes, hence EINVAL.
TEST_F(I2cTest, CombinedDevctlAnswersInPlace)
{
    // send 1, receive 3, stop; register 0x10; a 16-byte buffer.
    EXPECT_EQ(ask("devctl " + fd + " C00C0504 01000000030000000100000010 16"), "ok 0 010000000300000001000000AABBCC00");
    // Counts past the client's buffer are refused.
    EXPECT_EQ(ask("devctl " + fd + " C00C0504 01000000080000000100000010 16"), "error EINVAL");
    // Two bytes cannot hold even the 12-byte header, so the request is refused before any
    // transfer.
    EXPECT_EQ(ask("devctl " + fd + " C00C0504 0100 2"), "error EINVAL");
    EXPECT_EQ(ask("devctl " + fd + " 8004050B 00000000 4"), "error ENOTTY");
    // The log shows the bus bytes alone, without the header.
    EXPECT_TRUE(devsim::test::logHasInOrder(logFile(), {"i2c-x /dev/i2c/i2c_3/hd tx=10 rx=AABBCC"}));
}

TEST_F(I2cTest, PointerAutoIncrements)
{
    // The first byte written sets the pointer and the rest are stored from there: 0x10 = 01, 0x11
    // = 02, pointer now 0x12. The next read carries on at 0x12 and gives CC, then the unset 0x13
    // as 00.
    EXPECT_EQ(ask("write " + fd + " 100102"), "ok 3");
    EXPECT_EQ(ask("read " + fd + " 2"), "ok CC00");
    EXPECT_EQ(ask("write " + fd + " 10"), "ok 1");
    EXPECT_EQ(ask("read " + fd + " 3"), "ok 0102CC");
    EXPECT_EQ(map->reg(0x10), 0x01);
    EXPECT_EQ(map->pointer(), 0x13);
    // The pointer wraps at 0xFF.
    map->setReg(0xFF, 0x77);
    // Both sides of the wrap need known values: reading two bytes from 0xFF must give 77, then 66
    // from 0x00.
    map->setReg(0x00, 0x66);
    EXPECT_EQ(ask("write " + fd + " FF"), "ok 1");
    EXPECT_EQ(ask("read " + fd + " 2"), "ok 7766");
}

TEST_F(I2cTest, NaksAndArbitration)
{
    // The cases share one register map and build on each other, so their order matters: the last
    // one reads back the 55 that the k=2 case stored.
    struct Case
    {
        const char* fault;
        const char* command;
        const char* answer;
    } const cases[] = {
        {"fault nak /dev/i2c/i2c_3/hd", "write % 1001", "error EIO"},
        {"fault nak /dev/i2c/i2c_3/hd req=i2c-r", "read % 1", "error EIO"},
        {"fault nak /dev/i2c/i2c_3/hd req=i2c-x", "devctl % C00C0504 01000000010000000100000010 13", "error EIO"},
        {"fault nak /dev/i2c/i2c_3/hd k=2", "write % 105566", "ok 2"},
        {"fault busy hd", "read % 1", "error EBUSY"},
        {"fault busy hd req=i2c-x", "devctl % C00C0504 01000000010000000100000010 13", "error EBUSY"},
        {"fault short hd k=1", "read % 3", "ok 55"},
    };
    for (auto& c : cases)
    {
        ASSERT_EQ(board.command(c.fault), "ok") << c.fault;
        std::string cmd = c.command;
        cmd.replace(cmd.find('%'), 1, fd);
        EXPECT_EQ(ask(cmd), c.answer) << c.fault;
        // Drops whatever rule is left, so that it cannot fire in the next case.
        board.command("clear");
        if (std::string(c.answer) == "ok 2") // the data NAK kept the bytes before it
        {
            EXPECT_EQ(map->reg(0x10), 0x55);
            EXPECT_EQ(map->reg(0x11), 0xBB); // not reached
            // The cut write left the pointer at 0x11. A write of the register number alone puts it
            // back to 0x10, and the refused requests that follow must leave it there for the last
            // case to read 55.
            ask("write " + fd + " 10");
        }
    }
    EXPECT_TRUE(devsim::test::logHasInOrder(logFile(), {"fault /dev/i2c/i2c_3/hd kind=nak req=i2c-w",
                                                        "fault /dev/i2c/i2c_3/hd kind=nak req=i2c-w k=2",
                                                        "i2c-w /dev/i2c/i2c_3/hd data=1055"}));
}

} // namespace
