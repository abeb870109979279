#include "Notification.hpp"
#include "NotificationConnectionTable.hpp"
#include "NotificationPool.hpp"
#include "NrTestSupport.hpp"

#include <gtest/gtest.h>

namespace
{
TEST(NotificationPool, CreateFindAndStates)
{
    NotificationPoolTable table;
    const int fresh = table.createForInterface("a.b", 1, 2, true, false);
    const int connecting = table.createForInterface("a.b", 1, 2, false, false);
    const int attach = table.createForInterface("a.b", 1, 2, true, true);
    const int server = table.createForServer(ServerId(500001, 7));
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), (std::vector<int>{fresh, connecting, attach, server}));
    EXPECT_EQ(1u, table.at(fresh)->state);
    EXPECT_EQ(2u, table.at(connecting)->state);
    EXPECT_EQ(5u, table.at(attach)->state);
    EXPECT_EQ(6u, table.at(server)->state);
    EXPECT_EQ(-1, table.at(fresh)->masterNotificationId);
    EXPECT_EQ(table.at(fresh)->poolId + 1, table.at(connecting)->poolId);

    // Newest first, skipping attach and disconnect pools.
    EXPECT_EQ(connecting, table.findByInterface("a.b", 1, 2, false));
    EXPECT_EQ(connecting, table.findByInterface("a.b", 1, 2, true));
    EXPECT_EQ(-1, table.findByInterface("a.b", 1, 3, false));
    EXPECT_EQ(server, table.findByServer(ServerId(500001, 7)));
    EXPECT_EQ(-1, table.findByServer(ServerId(500001, 8)));
    EXPECT_EQ(attach, table.findByPoolId(table.at(attach)->poolId));

    const char* names[] = {"STATE_UNDEFINED",  "STATE_???", "STATE_CONNECTING",         "STATE_CONNECTED",
                           "STATE_PRECACHING", "STATE_???", "STATE_MONITOR_DISCONNECT", "STATE_???"};
    for (std::uint32_t s = 0; s < 8; ++s)
        EXPECT_STREQ(names[s], NotificationPool::stateName(s));
    EXPECT_EQ(4u, table.cumulative());
    EXPECT_TRUE(table.removeByPoolId(table.at(fresh)->poolId));
    EXPECT_EQ(3, table.size());
    EXPECT_EQ(4u, table.cumulative());
}

TEST(NotificationPool, LastReferenceRemovesThePoolAndClearsAtTheMaster)
{
    std::vector<std::int32_t> cleared;
    NotificationPoolTable table([&](std::int32_t id) { cleared.push_back(id); });
    const int at = table.createForServer(ServerId(1, 2));
    NotificationPool* pool = table.at(at);
    pool->masterNotificationId = 77;
    pool->references = 2;
    const std::uint32_t poolId = pool->poolId;

    NotificationConnectionTable connections(0);
    Nameregistry core;
    nrtest::Client owner(core); // only for a connection info
    Wire::Target t;
    Notification* a = Notification::make(*owner.info, t, connections);
    Notification* b = Notification::make(*owner.info, t, connections);
    a->poolId = poolId;
    b->poolId = poolId;
    table.release(*a);
    EXPECT_EQ(0u, a->poolId);
    EXPECT_EQ(1, table.size());
    EXPECT_TRUE(cleared.empty());
    table.release(*b);
    EXPECT_EQ(0, table.size());
    EXPECT_EQ((std::vector<std::int32_t>{77}), cleared);
    delete a;
    delete b;
}
} // namespace
