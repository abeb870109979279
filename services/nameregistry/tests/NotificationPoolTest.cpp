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
    const int availability = table.createForInterface("a.b", 1, 2, true, true);
    const int server = table.createForServer(ServerId(500001, 7));
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), (std::vector<int>{fresh, connecting, availability, server}));
    EXPECT_EQ(1u, table.at(fresh)->state);
    EXPECT_EQ(2u, table.at(connecting)->state);
    EXPECT_EQ(5u, table.at(availability)->state);
    EXPECT_EQ(6u, table.at(server)->state);
    EXPECT_EQ(-1, table.at(fresh)->masterNotificationId);
    EXPECT_EQ(table.at(fresh)->poolId + 1, table.at(connecting)->poolId);

    // Newest first, skipping availability and disconnect pools.
    EXPECT_EQ(connecting, table.findByInterface("a.b", 1, 2, false));
    EXPECT_EQ(connecting, table.findByInterface("a.b", 1, 2, true));
    EXPECT_EQ(-1, table.findByInterface("a.b", 1, 3, false));
    EXPECT_EQ(availability, table.findAvailability("a.b", 1, 2));
    table.at(availability)->information = true; // an information pool is none
    EXPECT_EQ(-1, table.findAvailability("a.b", 1, 2));
    EXPECT_EQ(server, table.findByServer(ServerId(500001, 7)));
    EXPECT_EQ(-1, table.findByServer(ServerId(500001, 8)));
    EXPECT_EQ(availability, table.findByPoolId(table.at(availability)->poolId));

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
TEST(NotificationPool, OnlyTheAllowedStateChanges)
{
    const struct
    {
        std::uint32_t from, to;
        bool allowed;
    } cases[] = {
        {1, 2, true},  {2, 3, true},  {3, 4, true},  {6, 7, true},  {7, 6, true},  {1, 3, false},
        {2, 4, false}, {4, 2, false}, {3, 2, false}, {6, 2, false}, {5, 2, false}, {4, 6, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        NotificationPool pool;
        pool.state = c.from;
        EXPECT_EQ(c.allowed, pool.changeState(c.to));
        EXPECT_EQ(c.allowed ? c.to : c.from, pool.state);
    }
    // Watching a server: from new, precaching, availability and a gone
    // server only.
    for (std::uint32_t from = 0; from < 8; ++from)
    {
        SCOPED_TRACE(from);
        NotificationPool pool;
        pool.state = from;
        pool.information = true;
        const bool allowed = from == 1 || from == 4 || from == 5 || from == 7;
        EXPECT_EQ(allowed, pool.watch(ServerId(500001, 3)));
        EXPECT_EQ(allowed ? 6u : from, pool.state);
        EXPECT_EQ(allowed ? NotificationPool::SERVER : NotificationPool::INTERFACE, pool.kind);
        EXPECT_EQ(!allowed, pool.information);
    }
}
} // namespace
