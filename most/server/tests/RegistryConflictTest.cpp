// Validation and conflicts of the registry provider, driven through
// registrations and timer expiries.
#include "RegistryTestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace
{
using mosttest::table;
// Follows two registrations of one FBlock key through the provider. The first holder stays valid,
// while the later one moves to a free instance and waits in the change state, with a timer
// running, for the device to answer. An answer makes the new key valid; an expiry puts the old key
// back and validates again, until the record is ignored after repeated failures. The tests provoke
// this with clash(), push time on with expire(), and read the outcome from the record states, the
// calls noted by mOwner and the published tables.
typedef CGRegistryRecord R;
using namespace GMOSTNameRegistry;

// Class name under which the trace level is set; the log lines themselves begin with the short
// form REGP.
char const* const REGP = "sys_most_mostnameregistry_CGRegistryProvider";

class RegistryConflict : public mosttest::RegistryTest
{
protected:
    // Device 0x0101 holds 0x5201; device 0x0102 registers it as well.
    void clash()
    {
        // The order decides the roles: the device registered first keeps the key and the second
        // one has to give way.
        registerDevice(0x0101, {0x5201});
        registerDevice(0x0102, {0x5201});
    }
};

TEST_F(RegistryConflict, SecondDeviceIsAskedToChangeItsInstance)
{
    clash();
    EXPECT_EQ(R::NWM_ENTRY_STATUS_VALID, status(0x0101, 0x5201));
    // While the change is pending, the record is found under the proposed key. The low byte is the
    // instance, so 0x5201 becomes 0x5202, the next free one, and mOldKey keeps what the device
    // registered.
    R const* const r = record(0x0102, 0x5202);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(R::NWM_ENTRY_STATUS_CHANGE, r->mStatus);
    EXPECT_EQ(0x5201, r->mOldKey);
    EXPECT_EQ(1, r->mConflictCount);
    ASSERT_NE(nullptr, r->getTimer());
    EXPECT_TRUE(r->getTimer()->isRunning());
    EXPECT_EQ(mConfig.changeTimeout, r->getTimer()->getInterval());
    EXPECT_EQ(std::vector<std::string>{"change 102 5201 2 7FFFFFFF"}, mOwner.calls);

    // A local client waits longer; a preferred free instance is taken.
    registerDevice(0x2005, {0x5201}, 5);
    // Instance 1 is held and instance 2 is reserved by the pending change of 0x0102, so the search
    // arrives at 0x5203.
    R const* const local = record(0x2005, 0x5203);
    ASSERT_NE(nullptr, local);
    EXPECT_EQ(R::NWM_ENTRY_STATUS_CHANGE, local->mStatus);
    EXPECT_EQ(CGRegistryProvider::LOCAL_CHANGE_TIMEOUT_MS, local->getTimer()->getInterval());
    SFBlockEntry preferring(SFBlockEntry::NO_CLIENT, 0x5201, 0x0103, 1);
    // Instance 7 is free, so it is taken at once instead of the lowest free number.
    preferring.preferredInstance = 7;
    act([&] { provider().registerMostDevice(table({preferring}), false, true); });
    EXPECT_EQ(R::NWM_ENTRY_STATUS_CHANGE, status(0x0103, 0x5207));
    EXPECT_EQ("change 103 5201 7 7FFFFFFF", mOwner.calls.back());
}

TEST_F(RegistryConflict, UnansweredChangeRevertsAndEndsIgnored)
{
    // The loop below counts a trace line, which needs this trace level to be written.
    ASSERT_TRUE(fwtest::setTraceLevel(REGP, "destroyConflictingEntry", 0xFF));
    clash();
    for (int pass = 1; pass <= 4; ++pass)
    {
        // After an expiry the same pass has already asked again, so the record is back under
        // 0x5202 whenever a new round starts.
        ASSERT_EQ(R::NWM_ENTRY_STATUS_CHANGE, status(0x0102, 0x5202)) << pass;
        expire(0x0102, 0x5202);
        EXPECT_EQ(pass, fwtest::countSlog(world(), "REGP::destroyConflictingEntry DevID=0x0102 FBKey=0x5201"));
    }
    EXPECT_EQ(R::NWM_ENTRY_STATUS_IGNORE, status(0x0102, 0x5201));
    // One request comes from the clash and three from the first three expiries. The fourth expiry
    // leads to the ignored state instead of a fifth request.
    EXPECT_EQ(4, mOwner.count("change 102 5201 2"));
    EXPECT_EQ(1, mOwner.count("ignored 102 5201"));
    // Nothing waits any more: the set of unresolved devices starts afresh.
    EXPECT_TRUE(provider().getUnresolvedDevices().empty());
    ASSERT_EQ(1, provider().getPublicRegistry().size());
    EXPECT_EQ(0x0101, provider().getPublicRegistry().get(0).deviceAddress);

    // An expiry of a timer no record owns still validates.
    takeEvents();
    act([&] { provider().onTimerExpired(nullptr); });
    EXPECT_EQ(std::vector<tZyUInt32>{}, takeEvents());
}

TEST_F(RegistryConflict, DeviceAnswersByRegisteringItsNewInstance)
{
    clash();
    // The new key list names the proposed key, which counts as the answer: the pending record
    // becomes valid and its timer stops, and no second record appears.
    registerDevice(0x0102, {0x5202});
    EXPECT_EQ(R::NWM_ENTRY_STATUS_VALID, status(0x0102, 0x5202));
    EXPECT_EQ(1, recordCount(0x0102));
    EXPECT_FALSE(record(0x0102, 0x5202)->getTimer()->isRunning());
    EXPECT_EQ(2, provider().getPublicRegistry().size());
}

TEST_F(RegistryConflict, WhichInstancesNeedAnID)
{
    // Instance 0xFF is replaced in both settings. Instance 0 is replaced for 0x5200 unless
    // instanceZeroReal is set, while 0x0200 and 0x0F00 keep it even without that setting.
    struct
    {
        tZyUInt16 key;
        bool instanceZeroReal;
        tZyUInt16 published;
    } const cases[] = {
        {0x52FF, false, 0x5201}, {0x52FF, true, 0x5201},  {0x5200, false, 0x5201},
        {0x5200, true, 0x5200},  {0x0200, false, 0x0200}, {0x0F00, false, 0x0F00},
    };
    for (auto const& c : cases)
    {
        // A fresh provider makes instance 1 free again; a record left from the previous case would
        // push the result to another instance.
        rebuild();
        mMOSTConfig.instanceZeroReal = c.instanceZeroReal;
        registerDevice(0x0101, {c.key});
        if (c.published != c.key)
        {
            EXPECT_EQ(R::NWM_ENTRY_STATUS_CHANGE, status(0x0101, c.published)) << std::hex << c.key;
            act(
                [&]
                {
                    // Plays the device's answer, naming the old key and the new instance. The cast
                    // keeps the low byte, so 0x5201 gives instance 1.
                    provider().changeFBlock(SFBlockEntry(SFBlockEntry::NO_CLIENT, c.key, 0x0101, 1),
                                            static_cast<tZyUInt8>(c.published));
                });
        }
        EXPECT_EQ(R::NWM_ENTRY_STATUS_VALID, status(0x0101, c.published)) << std::hex << c.key;
    }
}

TEST_F(RegistryConflict, NoFreeInstanceLeavesTheRecordNew)
{
    std::vector<tZyUInt16> all;
    // Instances 1 to 254 use up the range a conflict can choose from; 0 and 255 are left out. The
    // last key is 0x52FE.
    for (unsigned i = 1; i <= 254; ++i)
    {
        all.push_back(static_cast<tZyUInt16>(0x5200 | i));
    }
    registerDevice(0x0101, all);
    ASSERT_EQ(254, provider().getPublicRegistry().size());
    registerDevice(0x0102, {0x5201});
    EXPECT_EQ(R::NWM_ENTRY_STATUS_NEW, status(0x0102, 0x5201));
    // With no instance to propose, nobody is asked to change.
    EXPECT_TRUE(mOwner.calls.empty());
}

// Device 0x0104 registers 0x5201 twice (a waiting second registration);
// device 0x0102 then clashes and never answers.
TEST_F(RegistryConflict, TakeoverByAWaitingRegistration)
{
    for (bool takeover : {true, false})
    {
        mConfig.takeover = takeover;
        rebuild();
        registerDevice(0x0101, {0x5201});
        registerDevice(0x0104, {0x5201, 0x5201});
        ASSERT_EQ(R::NWM_ENTRY_STATUS_ADD, status(0x0104, 0x5201)) << takeover;
        registerDevice(0x0102, {0x5201});
        // Device 0x0102 gets instance 3, since 0x5202 is already taken at this point.
        ASSERT_EQ(R::NWM_ENTRY_STATUS_CHANGE, status(0x0102, 0x5203)) << takeover;
        for (int pass = 1; pass <= 4; ++pass)
        {
            // The record goes by 0x5203 while a change is pending and by 0x5201 once it has been
            // reverted, so the key is looked up anew in each pass.
            tZyUInt16 const key = record(0x0102, 0x5203) != nullptr ? 0x5203 : 0x5201;
            expire(0x0102, key);
        }
        // With takeover the two devices swap places: 0x0102 waits for the key, 0x0104 falls back
        // to new, and nobody is ignored. Without it 0x0102 ends ignored and 0x0104 goes on
        // waiting.
        if (takeover)
        {
            EXPECT_EQ(R::NWM_ENTRY_STATUS_ADD, status(0x0102, 0x5201));
            EXPECT_EQ(R::NWM_ENTRY_STATUS_NEW, status(0x0104, 0x5201));
            EXPECT_EQ(0, mOwner.count("ignored"));
        }
        else
        {
            EXPECT_EQ(R::NWM_ENTRY_STATUS_IGNORE, status(0x0102, 0x5201));
            EXPECT_EQ(R::NWM_ENTRY_STATUS_ADD, status(0x0104, 0x5201));
            EXPECT_EQ(1, mOwner.count("ignored 102 5201"));
        }
    }
}

TEST_F(RegistryConflict, RivalOnTheSameDeviceIgnoresBoth)
{
    ASSERT_TRUE(fwtest::setTraceLevel(REGP, "validate", 0xFF));
    registerDevice(0x0101, {0x5201});
    registerDevice(0x0102, {0x5201, 0x5201});
    for (int pass = 1; pass <= 4; ++pass)
    {
        expire(0x0102, 0x5202);
    }
    int ignored = 0;
    // Both records of 0x0102 end up under the same device and key, so a lookup by these two cannot
    // tell them apart; the records are counted one by one.
    for (R const& r : provider().getRecords())
    {
        // The conditional binds more loosely than the && chain, so 1 is added just when device and
        // status both match.
        ignored += r.mEntry.deviceAddress == 0x0102 && r.mStatus == R::NWM_ENTRY_STATUS_IGNORE ? 1 : 0;
    }
    EXPECT_EQ(2, ignored);
    EXPECT_EQ(1, fwtest::countSlog(world(), "REGP::NWM_ENTRY_STATUS_IGNORE both tDevID=0x0102 rDevID=0x0102 "
                                            "FBKey=0x5201"));
}

TEST_F(RegistryConflict, TimeoutOfAnExternalDeviceRescans)
{
    mMOSTConfig.rescan = true;
    // The rescan needs both this scanner and the rescan setting above.
    mOwner.scanner = true;
    clash();
    expire(0x0102, 0x5202);
    // The rescan replaces the revert: the record stays in the change state under the proposed key,
    // and no second change request goes out.
    EXPECT_EQ(R::NWM_ENTRY_STATUS_CHANGE, status(0x0102, 0x5202));
    EXPECT_EQ(1, mOwner.count("rescan 102"));
    EXPECT_EQ(1, mOwner.count("change"));

    // Without a scanner the change is given up.
    mOwner.scanner = false;
    expire(0x0102, 0x5202);
    EXPECT_EQ(1, mOwner.count("rescan"));
    // The expiry reverted the record, and the validation after it asked for instance 2 once more.
    EXPECT_EQ(2, mOwner.count("change 102 5201 2"));
}

TEST_F(RegistryConflict, SubnetIsValidOnlyWithoutPendingChanges)
{
    // The subnet has to be registered first, since the list of valid subnets is drawn from the
    // registered ones.
    act([&] { provider().registerSubnet(0, SFBlockEntry::NO_CLIENT); });
    registerDevice(0x0101, {0x5201});
    EXPECT_EQ(std::vector<tZyUInt8>{0}, mEvents->lastValidSubnets);
    EXPECT_TRUE(provider().isSomeSubnetValid());

    registerDevice(0x0102, {0x5201});
    // Device 0x0102 lies in subnet 0 as well, so its pending change takes away the validity of the
    // whole subnet, although 0x0101 still holds a valid record.
    EXPECT_TRUE(mEvents->lastValidSubnets.empty());
    EXPECT_FALSE(provider().isSomeSubnetValid());
    takeEvents();

    // The device answers with its new instance.
    act([&] { provider().changeFBlock(SFBlockEntry(SFBlockEntry::NO_CLIENT, 0x5201, 0x0102, 1), 2); });
    EXPECT_EQ(R::NWM_ENTRY_STATUS_VALID, status(0x0102, 0x5202));
    EXPECT_FALSE(record(0x0102, 0x5202)->getTimer()->isRunning());
    EXPECT_EQ(std::vector<tZyUInt8>{0}, mEvents->lastValidSubnets);
    // The delta names just the key that became valid now; 0x5201 was announced earlier.
    EXPECT_EQ(std::vector<tZyUInt16>{0x5202}, mEvents->lastAdded);
    EXPECT_EQ(std::vector<tZyUInt32>({UPD_ID_FullRegistry, UPD_ID_Delta, UPD_ID_PublicRegistry}), takeEvents());
}

TEST_F(RegistryConflict, CentralConflictHandlingIgnoresTheKey)
{
    // With central handling the owner gets one message naming both devices, and neither is asked
    // to change its instance.
    mConfig.central = true;
    clash();
    EXPECT_EQ(std::vector<std::string>{"group 102 101"}, mOwner.calls); // the table puts the newer first
    // The valid record was withdrawn at the copy, and the ignored records of
    // the withdrawn key were cleaned up with it.
    EXPECT_EQ(nullptr, record(0x0101, 0x5201));
    EXPECT_EQ(nullptr, record(0x0102, 0x5201));
    EXPECT_EQ(0, provider().getPublicRegistry().size());
    EXPECT_EQ(std::vector<tZyUInt16>{0x5201}, mEvents->lastRemoved);
}

// One pass of a local client's registration, seen by a listener of another
// component of the thread, in order; and a real conflict timer.
TEST_F(RegistryConflict, EventsOfOnePassInOrderAtAnotherComponent)
{
    registerDevice(0x2005, {0x5201}, 5);
    // A local client adds the two internal device updates, which come between the full registry
    // and the delta.
    EXPECT_EQ(std::vector<tZyUInt32>({UPD_ID_FullRegistry, UPD_ID_InternalDevice, UPD_ID_InternalDeviceFiltered,
                                      UPD_ID_Delta, UPD_ID_PublicRegistry}),
              takeEvents());
    EXPECT_EQ(mThread, mEvents->context.load());
    EXPECT_EQ(reference(LISTENER_COMPONENT), mEvents->deliveredTo.load());
    EXPECT_EQ(reference(LISTENER_COMPONENT),
              static_cast<IGMOSTNameRegistryEventConsumer&>(*mEvents).getComponentReference());
    EXPECT_EQ(reference(REGISTRY_COMPONENT), provider().getComponentReference());
}

TEST_F(RegistryConflict, RealConflictTimerExpiresInTheThread)
{
    mConfig.changeTimeout = 200;
    clash();
    auto const started = std::chrono::steady_clock::now();
    // The calls are noted in the registry thread, so the count is read there too instead of
    // directly from the test thread.
    auto changes = [&]
    {
        int n = 0;
        runIn(mThread, [&] { n = mOwner.count("change 102 5201 2"); });
        return n;
    };
    ASSERT_TRUE(fwtest::waitUntil([&] { return changes() >= 2; }));
    // The first expiry gave the change up, the next pass asked again.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));
}
} // namespace
