// The sink table of the dispatcher's subnets and the sink interface's
// default answers.
#include <most/GNalMsgSinkTable.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace
{

struct CountingSinkT : IGNalMsgSink
{
    int taken = 0;
    tZyUInt32 processMessage(DSYSMOSTTypes::MessageType* message) override
    {
        ++taken;
        delete message;
        return MSG_TAKEN;
    }
};

TEST(NalSinkTable, SortedOneEntryPerAddressFoundExactly)
{
    CountingSinkT a, b, c, d;
    CGNalMsgSinkTable table;
    table.insert(0x3000, &a);
    table.insert(0x1000, &b);
    table.insert(0x5000, &c);
    table.insert(0x3000, &d); // replaces a, keeps its place

    std::vector<tZyUInt16> order;
    for (int i = 0; i < table.size(); ++i)
        order.push_back(table.get(i).subnet);
    EXPECT_EQ((std::vector<tZyUInt16>{0x1000, 0x3000, 0x5000}), order);
    EXPECT_EQ(&d, table.find(0x3000));
    EXPECT_EQ(&b, table.find(0x1000));
    EXPECT_EQ(nullptr, table.find(0x2000));
    EXPECT_EQ(nullptr, table.find(0x3001));
    EXPECT_EQ(nullptr, table.find(0xFFFF));

    EXPECT_TRUE(table.remove(0x1000));
    EXPECT_FALSE(table.remove(0x1000));
    EXPECT_EQ(nullptr, table.find(0x1000));
    EXPECT_EQ(2, table.size());
    EXPECT_EQ(0x3000, table.get(0).subnet);
}

TEST(NalSinkTable, InterfaceDefaultsTakeNoControlMessages)
{
    CountingSinkT sink;
    IGNalMsgSink& s = sink;
    DSYSMOSTTypes::MessageType first;
    TZyVector<DSYSMOSTTypes::MessageType*> pending;
    pending.push_back(&first);
    s.takePendingCtrlMessages(pending);
    EXPECT_EQ(1u, pending.size());
    EXPECT_FALSE(s.isTakingPendingCtrlMessages(first));
    EXPECT_EQ(0u, s.getCtrlBufferCount());
    EXPECT_TRUE(s.isDirectSubnet(0x5000));
    EXPECT_FALSE(s.isDirectSubnet(0x3000));
    EXPECT_EQ(IGNalMsgSink::MSG_TAKEN, s.processMessage(new DSYSMOSTTypes::MessageType()));
    EXPECT_EQ(1, sink.taken);
}

} // namespace
