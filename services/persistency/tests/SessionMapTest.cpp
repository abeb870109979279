#include <persistency/OperationId.hpp>
#include <persistency/PersStubWrapper.hpp>

#include <gtest/gtest.h>

TEST(SessionMap, KeysStartAt256WrapAbove4094AndSkipKeysInUse)
{
    CPersSessionMap map;
    EXPECT_EQ(256, map.add(1000));
    for (int i = 2; i < 3839; ++i)
    {
        map.add(1000 + i);
    }
    EXPECT_EQ(4094, map.add(5000)); // the 3839th
    EXPECT_EQ(1, map.add(5001));
    EXPECT_EQ(5000, map.sessionOf(4094));
    EXPECT_EQ(1, map.remove(5001));
    EXPECT_EQ(2, map.add(5002)); // follows the last key given, not the freed one
    EXPECT_EQ(3840, map.current());
    EXPECT_EQ(3841, map.total());
}

TEST(SessionMap, FullMapRefusesUntilOneSessionLeaves)
{
    CPersSessionMap map;
    for (int i = 0; i < CPersSessionMap::sMaxSessions; ++i)
    {
        ASSERT_NE(-1, map.add(i));
    }
    EXPECT_EQ(-1, map.add(9999));
    EXPECT_EQ(CPersSessionMap::sMaxSessions, map.current());
    int const freed = map.remove(17);
    EXPECT_NE(-1, freed);
    EXPECT_EQ(freed, map.add(9999)); // the only key left
    EXPECT_EQ(9999, map.sessionOf(freed));
}

TEST(SessionMap, UnknownSessionOrKeyChangesNothing)
{
    CPersSessionMap map;
    int const key = map.add(-1); // the framework's "no session" is a session like any other
    EXPECT_EQ(-1, map.remove(42));
    EXPECT_EQ(1, map.current());
    EXPECT_TRUE(map.hasKey(key));
    EXPECT_FALSE(map.hasKey(key + 1));
    EXPECT_EQ(key, map.remove(-1));
    EXPECT_EQ(0, map.current());
}

TEST(OperationId, RoundTripsAndRejectsAForeignCheckByte)
{
    std::uint32_t const id = makeOperationId(4095, 4095);
    EXPECT_EQ(0xFFFFFFu, id & 0xFFFFFFu);
    EXPECT_EQ(4095, operationIdCounter(id));
    EXPECT_EQ(4095, operationIdSession(id));
    // Only bits 0 to 23 carry counter and session.
    std::uint32_t const wrapped = makeOperationId(4096 + 7, 4096 + 300);
    EXPECT_EQ(7, operationIdCounter(wrapped));
    EXPECT_EQ(300, operationIdSession(wrapped));
    for (std::uint32_t other = 0; other < 256; ++other)
    {
        std::uint32_t const forged = (id & 0xFFFFFFu) | (other << 24);
        if (forged != id)
        {
            EXPECT_EQ(-1, operationIdCounter(forged)) << other;
            EXPECT_EQ(0, operationIdSession(forged)) << other;
        }
    }
}

TEST(OperationId, CheckByteIsNeverZeroOr255)
{
    std::uint32_t bad = 0;
    for (std::uint32_t v = 0; v < 0x1000000u; ++v)
    {
        std::uint8_t const b = operationIdCheckByte(v);
        bad += (b == 0 || b == 255) ? 1u : 0u;
    }
    EXPECT_EQ(0u, bad);
}
