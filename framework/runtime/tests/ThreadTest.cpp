#include <testkit/FrameworkTest.hpp>

using fwtest::FrameworkTest;

TEST_F(FrameworkTest, SmokeStartsAndJoinsAnEventThread)
{
    unsigned short const id = startEventThread("EvA");
    ASSERT_EQ(1, id);
    unsigned short seen = 0;
    runIn(id, [&] { seen = CZyThread::currentContextID(); });
    EXPECT_EQ(1, seen);
}
