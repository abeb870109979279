// The attribute slots: a pooled storage per attribute, heap copies while it
// is busy, events in publication order, and nothing left busy or allocated
// when an event is dropped.
#include <hddmgr_dsi/DSIServiceImpl.hpp>

#include <hddmgr_common/HMCommon.hpp>
#include <hddmgr_common/HMNameTables.hpp>
#include <hddmgr_core/DSIJob.hpp>
#include <hddmgr_core/EnvironmentLinks.hpp>
#include <hddmgr_core/HDDMgrDSIManager.hpp>
#include <hddmgr_core/PartitionAttributes.hpp>
#include <hddmgr_testkit/Wait.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace
{

using namespace NHDDMgrDSI;
typedef std::vector<std::string> Lines;

// A service whose posted events wait until the test runs them, as the DSI
// thread would: each applied value is written down, then released.
class CQueuedService : public IDSIServiceImpl
{
public:
    // Queues the event behind those already posted and runs them all, so order is kept and the
    // data has been used before the call returns. The caller may thus pass data from its own
    // stack.
    void sendInternalEvent(int type, void* data) override
    {
        events.emplace_back(type, data);
        run();
    }
    // Only queues, so the event's storage stays busy until the test calls run(). The tests use
    // this to force heap copies.
    void postInternalEvent(int type, void* data) override { events.emplace_back(type, data); }
    bool attach(CDSIConnection&) override { return true; }

    void run()
    {
        while (!events.empty())
        {
            const std::pair<int, void*> e = events.front();
            events.pop_front();
            if (e.first == EVENT_INVALIDATE)
            {
                // Invalidations, responses and triggers carry no attribute storage, so these
                // branches leave without a release.
                seen.push_back("invalidate " + std::to_string(*static_cast<int32_t*>(e.second)));
                continue;
            }
            if (e.first == EVENT_RESPONSE)
            {
                const auto* r = static_cast<SJobResponseEvent*>(e.second);
                // Both result types arrive as an untyped pointer, so the request id decides the
                // cast: ids in the diagnostic range are read as SDiagResponse, all others as
                // SJobResponse.
                const uint32_t result =
                    r->requestId >= REQUEST_GET_VENDOR_INFORMATION && r->requestId <= REQUEST_READ_DRV_DIAGNOSTIC_STATUS
                        ? static_cast<const SDiagResponse*>(r->result)->result
                        : static_cast<const SJobResponse*>(r->result)->result;
                seen.push_back("response " + std::to_string(r->requestId) + " SH " + std::to_string(r->sessionHandle) +
                               " result " + std::to_string(result));
                continue;
            }
            if (e.first == EVENT_TRIGGER)
            {
                seen.push_back("trigger");
                continue;
            }
            // What remains are attribute events. The value is untyped too, and the cast has to
            // match the attribute: reading a one-byte value such as the dummy mode as int32_t
            // would take in bytes that are not part of it.
            auto* d = static_cast<SAttributeEventData*>(e.second);
            std::string s = std::string(d->pooled ? "pooled " : "copy ") + std::to_string(d->attribute) + " ";
            if (e.first == EVENT_EXTENDED_UPDATE)
            {
                // An extended update carries the overview together with a mask, unlike a plain
                // update of the same attribute, whose value is the overview alone.
                const auto* p = static_cast<SStateOverviewPart*>(d->value);
                s += "part " + std::to_string(p->overview.third) + " mask " + std::to_string(p->mask);
            }
            else if (d->attribute == ATTR_STATE_OVERVIEW)
                s += std::to_string(static_cast<NHddMgrGeneral::SStateOverview*>(d->value)->third);
            else if (d->attribute == ATTR_PARTITIONS)
                s += "list " +
                     std::to_string(static_cast<std::vector<NHddMgrGeneral::SPartitionInfo>*>(d->value)->size());
            else if (d->attribute == ATTR_VERSION_LIST_VIRTUAL)
                s += "versions " + std::to_string(static_cast<TExtensionList*>(d->value)->size());
            else if (d->attribute == ATTR_DTC_INFO_VIRTUAL || d->attribute == ATTR_DUMMY_MODE)
                s += std::to_string(*static_cast<uint8_t*>(d->value));
            else
                s += std::to_string(*static_cast<int32_t*>(d->value));
            // The text is finished before the release, since the value may not be read once its
            // slot is free or its copy deleted.
            seen.push_back(s);
            CDSIAttributes::releaseEventData(e.first, d);
        }
    }

    std::deque<std::pair<int, void*>> events;
    // Grows over the whole test and is not cleared by run(), so later expectations repeat the
    // earlier lines.
    Lines seen;
};

// Connects four queued services to the global service table. The other interfaces stay without an
// implementation, which the tests for dropped events rely on.
class Attributes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enter();
        world.enableSlog("local");
        HMCommon::setVerbosity(3);
        // The table outlives a single test, so it is emptied first and holds just the services
        // registered below.
        for (int i = 0; i < INTERFACE_CNT; ++i)
            CDSIServices::registerService(i, nullptr);
        CDSIServices::registerService(INTERFACE_HDDMGR, &hddMgr);
        CDSIServices::registerService(INTERFACE_HDDMGR_DIAG, &diag);
        CDSIServices::registerService(INTERFACE_VERSION_INFO, &versions);
        CDSIServices::registerService(INTERFACE_PERSISTENCE, &persistence);
        CDSIServices::setStopping(false);
    }
    void TearDown() override
    {
        // A test may end with events still queued. Running them gives their storage back;
        // otherwise the next test would find slots busy.
        hddMgr.run();
        versions.run();
        // The services are members of the fixture and are destroyed after this, so the table must
        // not keep pointers to them.
        for (int i = 0; i < INTERFACE_CNT; ++i)
            CDSIServices::registerService(i, nullptr);
        CDSIServices::setStopping(false);
        HMCommon::setVerbosity(1);
    }
    // Whether the slot is free: acquired and given back at once.
    static bool slotFree(int attribute)
    {
        // A null pointer means busy, and then nothing was acquired that would have to be given
        // back.
        void* s = CDSIAttributes::acquireAttributeStorage(attribute);
        if (!s)
            return false;
        // A hand-made event on the stack is enough for the release to free the slot again.
        SAttributeEventData d{attribute, s, 1};
        CDSIAttributes::releaseEventData(EVENT_ATTRIBUTE_UPDATE, &d);
        return true;
    }

    plat::test::World world;
    CQueuedService hddMgr;
    CQueuedService versions;
    CQueuedService persistence;
    CQueuedService diag;
};

TEST_F(Attributes, ABurstGoesThroughTheSlotAndHeapCopiesInOrder)
{
    // The first update takes the slot. The other two find it busy, because nothing has run yet,
    // and go out as heap copies: 250 pooled, then 260 and 270 as copies.
    NHddMgrGeneral::publishAttribute(ATTR_TEMPERATURE, 250);
    NHddMgrGeneral::publishAttribute(ATTR_TEMPERATURE, 260);
    NHddMgrGeneral::publishAttribute(ATTR_TEMPERATURE, 270);
    EXPECT_FALSE(slotFree(ATTR_TEMPERATURE)); // the first update is not consumed yet
    hddMgr.run();
    EXPECT_EQ(hddMgr.seen, (Lines{"pooled 0 250", "copy 0 260", "copy 0 270"}));
    EXPECT_TRUE(slotFree(ATTR_TEMPERATURE));
    // Each attribute has a slot of its own.
    NHddMgrGeneral::publishAttribute(ATTR_HEIGHT, -20);
    // The number after pooled or copy in the expected lines is the attribute id: 1 for the height,
    // 10 for the partition table state and 5 for the dummy mode. All three are pooled although
    // none has been consumed when the next is published.
    NHddMgrGeneral::publishAttribute(ATTR_PARTITION_TABLE_STATE, 2);
    NHddMgrGeneral::publishAttribute(ATTR_DUMMY_MODE, 1);
    hddMgr.run();
    EXPECT_EQ(hddMgr.seen,
              (Lines{"pooled 0 250", "copy 0 260", "copy 0 270", "pooled 1 -20", "pooled 10 2", "pooled 5 1"}));
}

TEST_F(Attributes, RecordsListsAndPartialOverviews)
{
    std::vector<NHddMgrGeneral::SPartitionInfo> list(2);
    NHddMgrGeneral::CPartitionAttributePublisher::publishPartitions(list);
    // Changes the list while the first update is still queued. That update must still show 2
    // entries, so the publisher has to keep its own copy.
    list.resize(3);
    NHddMgrGeneral::CPartitionAttributePublisher::publishPartitions(list); // a heap copy of the list
    NHddMgrGeneral::SStateOverview o;
    o.third = 7;
    // Mask 0x4 goes out as a partial update and 0xf as a full one. Both are expected as pooled
    // although neither is consumed, so the two kinds have separate storage; the second partial
    // update then has to be a copy.
    NHddMgrGeneral::CPartitionAttributePublisher::publishStateOverview(o, 0x4);
    NHddMgrGeneral::CPartitionAttributePublisher::publishStateOverview(o, 0xf);
    NHddMgrGeneral::CPartitionAttributePublisher::publishStateOverview(o, 0x4); // the partial slot is busy
    NHddMgrGeneral::publishVersionList(TExtensionList{{"a", "1"}, {"b", "2"}, {"c", "3"}});
    // No service is registered for this list, so it must show up in neither expectation below.
    NHddMgrGeneral::publishDTCList();
    hddMgr.run();
    versions.run();
    EXPECT_EQ(hddMgr.seen, (Lines{"pooled 4 list 2", "copy 4 list 3", "pooled 3 part 7 mask 4", "pooled 3 7",
                                  "copy 3 part 7 mask 4"}));
    EXPECT_EQ(versions.seen, (Lines{"pooled 9 versions 3"}));
    EXPECT_TRUE(slotFree(ATTR_PARTITIONS));
    EXPECT_TRUE(slotFree(ATTR_VERSION_LIST_VIRTUAL));
}

TEST_F(Attributes, DroppedEventsLeaveNothingBusyOrAllocated)
{
    // The DTC service (5) has no implementation yet.
    NHddMgrGeneral::publishDTCList();
    // The second call shows that the first drop did not block later ones: both reach the log.
    NHddMgrGeneral::publishDTCList();
    EXPECT_EQ(hddmgr_test::logCount(world, "Unable to post 0 event : 5 service implementation is not available"), 2);
    EXPECT_TRUE(slotFree(ATTR_DTC_INFO_VIRTUAL));
    // While stopping, nothing is sent.
    CDSIServices::setStopping(true);
    NHddMgrGeneral::publishAttribute(ATTR_TEMPERATURE, 1);
    // A list owns heap memory of its own, so dropping it tests more than the plain integer above.
    std::vector<NHddMgrGeneral::SPartitionInfo> list(4);
    NHddMgrGeneral::CPartitionAttributePublisher::publishPartitions(list);
    NHddMgrGeneral::invalidateAttribute(ATTR_HEIGHT);
    NHddMgrGeneral::triggerService(0);
    // Posted events would still wait in the queue, since run() has not been called. Triggers are
    // sent and run at once, so for persistence the lines seen are checked instead.
    EXPECT_TRUE(hddMgr.events.empty());
    EXPECT_TRUE(persistence.seen.empty());
    EXPECT_TRUE(slotFree(ATTR_TEMPERATURE));
    EXPECT_TRUE(slotFree(ATTR_PARTITIONS));
}

TEST_F(Attributes, InvalidationsTriggersAndWrongIds)
{
    NHddMgrGeneral::invalidateAttribute(ATTR_HEIGHT);
    // Neither id 11 nor trigger 1 exists; each must be logged once and reach no service.
    NHddMgrGeneral::invalidateAttribute(11);
    NHddMgrGeneral::triggerService(0);
    NHddMgrGeneral::triggerService(1);
    // The refused value must not leave the list's slot taken, which the last check confirms.
    NHddMgrGeneral::publishAttribute(ATTR_PARTITIONS, 3); // a list has no integer value
    hddMgr.run();
    EXPECT_EQ(hddMgr.seen, (Lines{"invalidate 1"}));
    // Holds without a run() on persistence, because a trigger is sent rather than posted.
    EXPECT_EQ(persistence.seen, (Lines{"trigger"}));
    EXPECT_EQ(hddmgr_test::logCount(world, "invalid attribute id 11"), 1);
    EXPECT_EQ(hddmgr_test::logCount(world, "Unknown service trigger 1"), 1);
    EXPECT_EQ(hddmgr_test::logCount(world, "has no value of this kind"), 1);
    EXPECT_TRUE(slotFree(ATTR_PARTITIONS));
}

// A response goes to the job's interface, synchronously, with its session.
TEST_F(Attributes, ResponsesGoToTheirInterfaceWithTheSession)
{
    CDSIJob job;
    job.interfaceId = INTERFACE_HDDMGR;
    job.requestId = REQUEST_SET_HEIGHT;
    job.sessionHandle = 41;
    SJobResponse r;
    r.result = 1;
    sendJobResponse(r, job);
    // No interface is set for a diagnostic job; this overload has to deliver to the diagnostic
    // service by itself.
    SDiagJob d;
    d.requestId = REQUEST_GET_SMART_PARAMETER;
    d.sessionHandle = 42;
    SDiagResponse dr;
    dr.result = SDiagResponse::RESULT_NO_ATTRIBUTE;
    sendJobResponse(d, dr);
    // Nobody called run(), so these lines also prove that the responses were delivered within
    // sendJobResponse.
    EXPECT_EQ(hddMgr.seen, (Lines{"response 5 SH 41 result 1"}));
    EXPECT_EQ(diag.seen, (Lines{"response 17 SH 42 result 4"}));
    job.interfaceId = INTERFACE_ONOFF; // no implementation yet
    sendJobResponse(r, job);
    // The text says send where the dropped attribute updates say post. The first 3 is the event
    // type, the second the interface.
    EXPECT_EQ(hddmgr_test::logCount(world, "Unable to send 3 event : 3 service implementation is not available"), 1);
}

} // namespace
