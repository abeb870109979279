// The NAL event records' trace text and the packetizer's ownership of the
// messages it queues, without a back end.
#include <most/DSYSMOSTTypesUtil.hpp>
#include <most/GNalPacketizer.hpp>
#include <most/GNalTypes.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

std::string traced(tZyUInt32 type, std::vector<tZyUInt8> payload, tZyUInt32 status = 255)
{
    CGNalEventData d;
    d.setType(type);
    if (!payload.empty())
        d.setData(CZyByteStream(payload.data(), unsigned(payload.size())));
    d.setStatus(status);
    char text[160];
    d.format("IGNal::sendEvent", text, sizeof text);
    return text;
}

TEST(NalEvents, TheTraceNamesEachEventOfTheSet)
{
    struct Case
    {
        tZyUInt32 type;
        std::vector<tZyUInt8> payload;
        tZyUInt32 status;
        const char* text;
    } cases[] = {
        {GNalTypes::EVENT_None, {}, 255, "IGNal::sendEvent - EVENT_None"},
        {GNalTypes::EVENT_NetOn, {3, 0, 0x3C}, 255, "IGNal::sendEvent - EVENT_NetOn 03003C"},
        {GNalTypes::EVENT_MprChanged, {2, 3}, 255, "IGNal::sendEvent - EVENT_MprChanged 0203"},
        {GNalTypes::EVENT_Error, {}, 17, "IGNal::sendEvent - EVENT_Error (17)"},
        {GNalTypes::EVENT_NB_RequestSourceHandles, {}, 255, "IGNal::sendEvent - EVENT_NB_RequestSourceHandles"},
        {GNalTypes::EVENT_SubnetRegistered, {0x30, 0}, 255, "IGNal::sendEvent - EVENT_Unknown type 75"},
        {200, {}, 255, "IGNal::sendEvent - EVENT_Unknown type 200"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, traced(c.type, c.payload, c.status)) << c.type;
    EXPECT_STREQ("EVENT_MostChipReset", GNalTypes::getEventName(68));
    EXPECT_STREQ("EVENT_StartupBusy", GNalTypes::getEventName(53));
    // Long payloads are cut, the text always ends.
    char small[24];
    CGNalEventData d;
    d.setType(GNalTypes::EVENT_VersionInfo);
    std::vector<tZyUInt8> words(28, 0xAB);
    d.setData(CZyByteStream(words.data(), 28));
    d.format("IGNal::sendEvent", small, sizeof small);
    EXPECT_EQ(std::string("IGNal::sendEvent - EVEN"), small);
}

TEST(NalEvents, AMessageBatchOwnsItsMessagesDeliveredOrNot)
{
    // A batch never dispatched (its thread ended first) frees what it
    // carries: the sanitizer build's leak check sees any message left.
    auto* queued = new CGNalMessageEvent();
    queued->getMessages().push_back(new CGMOSTRXMessage(0x2000, 0x0101, 0x22, 1, 0x123, 0xC, 0, CZyBuffer()));
    queued->getMessages().push_back(nullptr);
    CZyEvent* asQueued = queued;
    {
        // A copy owns copies of its own.
        CGNalMessageEvent copy(*queued);
        ASSERT_EQ(2u, copy.getMessages().size());
        ASSERT_NE(nullptr, copy.getMessages()[0]);
        EXPECT_NE(queued->getMessages()[0], copy.getMessages()[0]);
        EXPECT_EQ(0x0101, copy.getMessages()[0]->getSourceAddress());
        EXPECT_EQ(nullptr, copy.getMessages()[1]);
    }
    EXPECT_EQ(0x0101, queued->getMessages()[0]->getSourceAddress());
    delete asQueued;
}

DSYSMOSTTypes::MessageType* packetizerMessage(tZyUInt16 target)
{
    auto* m = new DSYSMOSTTypes::MessageType();
    m->transmissionType = DSYSMOSTTypes::TRANSMISSION_PACKETIZER;
    m->targetAddress = target;
    m->sourceAddress = 0x2001;
    m->fblockID = 0x31;
    m->instanceID = 1;
    m->functionID = 0x200;
    m->payload.copyTo("ab", 2, 0);
    return m;
}

TEST(NalPacketizer, WithoutABackEndMessagesWaitAndGoWithThePacketizer)
{
    // The sanitizer build's leak check sees any message left behind.
    CGNalPacketizer p;
    EXPECT_EQ(0u, p.processMessage(packetizerMessage(0x0101)));
    ASSERT_EQ(1u, p.getConnections().size());
    EXPECT_EQ(1u, p.getConnections()[0].getPendingMessages().size());
    // Without a back end a known connection's messages count as coming from
    // the packetizer side: back to the local source, the caller's again.
    DSYSMOSTTypes::MessageType* second = packetizerMessage(0x0102);
    second->sourceAddress = 0x2002;
    EXPECT_EQ(1u, p.processMessage(second));
    EXPECT_EQ(0x2001, second->targetAddress);
    delete second;
    // Internal, no connection of its key: refused and left to the caller.
    DSYSMOSTTypes::MessageType* internal = packetizerMessage(0x2000);
    internal->fblockID = 0x40;
    EXPECT_EQ(0u, p.processMessage(internal));
    EXPECT_EQ(1u, p.getConnections().size());
    delete internal;
    // Status 10 of a connection deletes nothing that is not blocked.
    DSYSMOSTTypes::MessageType* status = packetizerMessage(0x2000);
    status->transmissionInfo = DSYSMOSTTypes::TransmissionVariant(DSYSMOSTTypes::TRANSMISSION_TAG_RX_INFO, 10);
    EXPECT_EQ(0u, p.processMessage(status));
    EXPECT_EQ(1u, p.getConnections()[0].getPendingMessages().size());
    delete status;
    CGFBlockEntryTable t;
    t.insert(SFBlockEntry(SFBlockEntry::NO_CLIENT, 0x3101, 0x0105, 1));
    p.setRegistry(t);
    EXPECT_EQ(0x0101, p.getConnections()[0].getTargetAddress()) << "without a back end nothing follows the registry";
}

} // namespace
