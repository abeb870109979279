// Registrations of the registry provider: records, withdrawals, held-back
// entries, deferred entries and instance changes of local clients.
#include "RegistryTestSupport.hpp"

#include <gtest/gtest.h>

namespace
{
using mosttest::keys;
using mosttest::table;
// Checks what the provider keeps and publishes for registrations that do not clash. A record has a
// status and, apart from it, a visibility: deferred records wait for resolveDeferred(), held-back
// ones for the communication state of their subnet, and the public table shows what is both valid
// and visible. The tests call provider operations inside act(), then compare the records, the
// tables and the events that takeEvents() returns since it was last called. Device addresses carry
// the subnet in their top four bits, so 0x2005 belongs to subnet 2, the own subnet in most tests.
typedef CGRegistryRecord R;
using namespace GMOSTNameRegistry;

class RegistryProvider : public mosttest::RegistryTest
{
protected:
    // Lists the public keys in table order, which is ascending by key and not the order of
    // registration.
    std::vector<tZyUInt16> publicKeys()
    {
        std::vector<tZyUInt16> out;
        for (int i = 0; i < provider().getPublicRegistry().size(); ++i)
        {
            out.push_back(provider().getPublicRegistry().get(i).fblockKey);
        }
        return out;
    }
};

TEST_F(RegistryProvider, NewKeyListWithdrawsTheMissingKey)
{
    registerDevice(0x0101, {0x5201, 0x3101});
    EXPECT_EQ(std::vector<tZyUInt16>({0x3101, 0x5201}), publicKeys());
    takeEvents();

    // A key list replaces the earlier one of the same device. 0x3101 is missing from it and is
    // withdrawn, 0x2201 is new, and 0x5201 stays valid without showing up in the delta.
    registerDevice(0x0101, {0x5201, 0x2201});
    EXPECT_EQ(nullptr, record(0x0101, 0x3101));
    EXPECT_EQ(R::NWM_ENTRY_STATUS_VALID, status(0x0101, 0x5201));
    EXPECT_EQ(R::NWM_ENTRY_STATUS_VALID, status(0x0101, 0x2201));
    EXPECT_EQ(std::vector<tZyUInt16>({0x2201, 0x5201}), publicKeys());
    EXPECT_EQ(std::vector<tZyUInt16>{0x2201}, mEvents->lastAdded);
    EXPECT_EQ(std::vector<tZyUInt16>{0x3101}, mEvents->lastRemoved);
    // No internal device events appear, because the device does not belong to a local client.
    EXPECT_EQ(std::vector<tZyUInt32>({UPD_ID_FullRegistry, UPD_ID_Delta, UPD_ID_PublicRegistry}), takeEvents());
}

TEST_F(RegistryProvider, ProprietaryKeysOnlyFromTheOwnSubnet)
{
    // The refusal is visible in the trace alone, so the level has to be set before the
    // registration.
    ASSERT_TRUE(fwtest::setTraceLevel("sys_most_mostnameregistry_CGRegistryProvider", "registerFBlockKeys", 0xFF));
    // Device 0x0101 is in subnet 0, outside the own subnet. Just the proprietary key is dropped;
    // 0x5201 from the same list is still registered.
    registerDevice(0x0101, {0xF001, 0x5201});
    EXPECT_EQ(nullptr, record(0x0101, 0xF001));
    EXPECT_EQ(1, fwtest::countSlog(world(), "REGP::registerFBlockKeys - ignored proprietary Fblock registration "
                                            "FBKey: 0xF001"));

    registerDevice(0x2005, {0xF001}, 5, 0);
    R const* const r = record(0x2005, 0xF001);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(R::NWM_ENTRY_STATUS_VALID, r->mStatus);
    EXPECT_EQ(R::VISIBLE, r->mVisibility); // visible although registered with status 0
    EXPECT_EQ(std::vector<tZyUInt16>({0x5201, 0xF001}), publicKeys());
    // The internal table holds the local client's device and leaves out 0x0101, which registered
    // without a client.
    ASSERT_EQ(1, provider().getInternalDevices().size());
    EXPECT_EQ(5, provider().getInternalDevices().get(0).clientID);
}

TEST_F(RegistryProvider, OffTheMasterLocalEntriesWaitForTheirSubnet)
{
    mConfig.setNetworkMaster(false);
    rebuild();
    registerDevice(0x2005, {0x5201}, 5);
    R const* const r = record(0x2005, 0x5201);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(R::NWM_ENTRY_STATUS_VALID, r->mStatus);
    // Valid and held back at once: the record passed validation, but the public table must not
    // show it yet.
    EXPECT_EQ(R::HELD_BACK, r->mVisibility);
    EXPECT_EQ(1, provider().getFullRegistry().size());
    EXPECT_TRUE(publicKeys().empty());
    takeEvents();

    // Neither of these two calls may release the record: the first names the right subnet with
    // state 0, the second sets state 1 for another subnet.
    act([&] { provider().setSubnetCommunicationState(2, 0); });
    act([&] { provider().setSubnetCommunicationState(3, 1); });
    EXPECT_TRUE(publicKeys().empty());
    EXPECT_TRUE(takeEvents().empty());

    act([&] { provider().setSubnetCommunicationState(2, 1); });
    EXPECT_EQ(std::vector<tZyUInt16>{0x5201}, publicKeys());
    EXPECT_EQ(R::VISIBLE, record(0x2005, 0x5201)->mVisibility);
    // Releasing the record alters the public table alone. The full registry already had the
    // record, so neither it nor the delta is announced.
    EXPECT_EQ(std::vector<tZyUInt32>{UPD_ID_PublicRegistry}, takeEvents());
}

TEST_F(RegistryProvider, WithdrawalKeepsAValidRecordUntilTheNextCopy)
{
    registerDevice(0x0101, {0x5201});
    SFBlockEntry const entry(SFBlockEntry::NO_CLIENT, 0x5201, 0x0101, 1);
    act([&] { provider().unregisterMostDevice(table({entry}), true); });
    // The record is only marked here. The public table still lists the key, and the next
    // validation removes the record and the published key together.
    EXPECT_EQ(R::NWM_ENTRY_STATUS_INVALID, status(0x0101, 0x5201));
    EXPECT_EQ(std::vector<tZyUInt16>{0x5201}, publicKeys());
    act([&] { provider().validate(false); });
    EXPECT_EQ(nullptr, record(0x0101, 0x5201));
    EXPECT_TRUE(publicKeys().empty());

    // A record that is not valid yet goes at once.
    act([&] { provider().registerMostDevice(table({entry}), true, false); });
    // The first flag of registerMostDevice defers the entries. This one was never published, so
    // the withdrawal has nothing to take back and can erase it directly.
    EXPECT_EQ(R::NWM_ENTRY_STATUS_DEFERRED, status(0x0101, 0x5201));
    act([&] { provider().unregisterMostDevice(table({entry}), true); });
    EXPECT_EQ(nullptr, record(0x0101, 0x5201));
}

TEST_F(RegistryProvider, InvalidateServiceByMode)
{
    // For client 7, mode 0 removes both records, mode 1 the one in the own subnet (0x2007) and
    // mode 2 the one outside it (0x3007).
    struct
    {
        int mode;
        bool ownLeft;
        bool otherLeft;
    } const cases[] = {{0, false, false}, {1, false, true}, {2, true, false}};
    for (auto const& c : cases)
    {
        // Starts from an empty provider, so that records surviving one mode do not count in the
        // next.
        rebuild();
        act(
            [&]
            {
                provider().registerMostDevice(
                    table({SFBlockEntry(7, 0x5201, 0x2007, 1), SFBlockEntry(7, 0x2201, 0x3007, 1),
                           SFBlockEntry(8, 0x3101, 0x2008, 1)}),
                    false, false);
            });
        ASSERT_EQ(3, provider().getFullRegistry().size());
        takeEvents();
        act([&] { provider().invalidateService(7, c.mode); });
        EXPECT_EQ(c.ownLeft, record(0x2007, 0x5201) != nullptr) << c.mode;
        EXPECT_EQ(c.otherLeft, record(0x3007, 0x2201) != nullptr) << c.mode;
        // Client 8 sits in the same subnet as 0x2007 but must keep its record in all three modes.
        EXPECT_NE(nullptr, record(0x2008, 0x3101)) << c.mode;
        // The 1 stands for the record of client 8. Mode 0 leaves 1 record, modes 1 and 2 leave 2.
        EXPECT_EQ(1 + (c.ownLeft ? 1 : 0) + (c.otherLeft ? 1 : 0), provider().getFullRegistry().size()) << c.mode;
        EXPECT_EQ(std::vector<tZyUInt32>({UPD_ID_FullRegistry, UPD_ID_InternalDevice, UPD_ID_InternalDeviceFiltered,
                                          UPD_ID_Delta, UPD_ID_PublicRegistry}),
                  takeEvents())
            << c.mode;
    }
}

TEST_F(RegistryProvider, ResolveDeferredBySubnet)
{
    act(
        [&]
        {
            provider().registerMostDevice(
                table({SFBlockEntry(5, 0x5201, 0x2005, 1), SFBlockEntry(SFBlockEntry::NO_CLIENT, 0x2201, 0x0101, 1)}),
                true, false);
        });
    EXPECT_EQ(R::NWM_ENTRY_STATUS_DEFERRED, status(0x2005, 0x5201));
    EXPECT_EQ(R::NWM_ENTRY_STATUS_DEFERRED, status(0x0101, 0x2201));
    // Deferred entries cause no events until they are resolved.
    EXPECT_TRUE(takeEvents().empty());

    // Resolves the entry of 0x2005 and leaves 0x0101, which lies in subnet 0, deferred.
    act([&] { provider().resolveDeferred(2); });
    EXPECT_EQ(R::NWM_ENTRY_STATUS_VALID, status(0x2005, 0x5201));
    EXPECT_EQ(R::NWM_ENTRY_STATUS_DEFERRED, status(0x0101, 0x2201));
    // Index 0 means found at the front; a missing key would give -1.
    EXPECT_EQ(0, provider().getInternalDevices().findKey(0x5201));
    EXPECT_EQ(std::vector<tZyUInt32>({UPD_ID_FullRegistry, UPD_ID_InternalDevice, UPD_ID_InternalDeviceFiltered,
                                      UPD_ID_Delta, UPD_ID_PublicRegistry}),
              takeEvents());

    act([&] { provider().resolveDeferred(0); });
    EXPECT_EQ(R::NWM_ENTRY_STATUS_VALID, status(0x0101, 0x2201));
    // Nothing of the internal devices changed this time; publication is forced.
    act([&] { provider().resolveDeferred(0); });
    // The first three events belong to the call that made 0x0101 valid. The last delta comes from
    // the repeated call, which had nothing left to resolve.
    EXPECT_EQ(std::vector<tZyUInt32>({UPD_ID_FullRegistry, UPD_ID_Delta, UPD_ID_PublicRegistry, UPD_ID_Delta}),
              takeEvents());
}

TEST_F(RegistryProvider, ChangeOfALocalClientsFBlock)
{
    registerDevice(0x2005, {0x5201}, 5);
    SFBlockEntry const entry(5, 0x5201, 0x2005, 1);

    // The request: the owner is asked and the change timer runs.
    act([&] { provider().changeFBlock(entry, 2); });
    EXPECT_EQ(std::vector<std::string>{"change 2005 5201 2 5"}, mOwner.calls);
    R const* r = record(0x2005, 0x5202);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(R::NWM_ENTRY_STATUS_CHANGE, r->mStatus);
    EXPECT_EQ(0x5201, r->mOldKey);
    // Remembers the key that the client still has to be answered for; it goes back to 0 once the
    // response is sent.
    EXPECT_EQ(0x5202, r->mResponseKey);
    ASSERT_NE(nullptr, r->getTimer());
    EXPECT_TRUE(r->getTimer()->isRunning());
    EXPECT_EQ(mConfig.changeTimeout, r->getTimer()->getInterval());

    // The acknowledgement: the new key is published and answered.
    act([&] { provider().changeFBlock(entry, 2); });
    // Looked up again, since the earlier pointer dates from before a call that alters the records.
    r = record(0x2005, 0x5202);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(R::NWM_ENTRY_STATUS_VALID, r->mStatus);
    EXPECT_FALSE(r->getTimer()->isRunning());
    EXPECT_EQ(0, r->mResponseKey);
    EXPECT_EQ(std::vector<tZyUInt16>{0x5202}, publicKeys());
    // The internal device table has to follow the change: the old key is gone and the new one
    // takes its place.
    EXPECT_EQ(-1, provider().getInternalDevices().findKey(0x5201));
    EXPECT_EQ(0, provider().getInternalDevices().findKey(0x5202));
    // The response names client 5, the old key 0x5201 and the new instance 2. No second change
    // request is sent.
    EXPECT_EQ(std::vector<std::string>({"change 2005 5201 2 5", "response 5 5201 2"}), mOwner.calls);
}

TEST_F(RegistryProvider, ConfirmedChangeOfALocalClientIsVisibleAgain)
{
    registerDevice(0x2005, {0x5201}, 5);
    act([&] { provider().changeFBlock(SFBlockEntry(5, 0x5201, 0x2005, 1), 2); });
    ASSERT_EQ(R::NWM_ENTRY_STATUS_CHANGE, status(0x2005, 0x5202));

    // The master confirms the answered key: withdrawn, registered deferred
    // and resolved, also in the local client's subnet 2.
    act([&] { provider().changeFBlock(SFBlockEntry(5, 0x5202, 0x2005, 1), 2); });
    R const* const r = record(0x2005, 0x5202);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(R::NWM_ENTRY_STATUS_VALID, r->mStatus);
    // The withdrawn record must not remain beside the newly registered one.
    EXPECT_EQ(1, recordCount(0x2005));
    EXPECT_EQ(std::vector<tZyUInt16>{0x5202}, publicKeys());
}

TEST_F(RegistryProvider, SubnetsAndDeviceControllers)
{
    act([&] { provider().registerSubnet(3, 0x30); });
    act([&] { provider().registerSubnet(1, 0x10); });
    // Subnet 3 is known already, so this adds no entry and the first client, 0x30, stays.
    act([&] { provider().registerSubnet(3, 0x31); });
    ASSERT_EQ(2u, provider().getSubnetEntries().size());
    // Entries are ordered by subnet ID, so subnet 1 comes first although it was registered after
    // subnet 3.
    EXPECT_EQ(1, provider().getSubnetEntries()[0].getSubnetID());
    EXPECT_EQ(0x30, provider().getSubnetEntries()[1].getClientID());

    act([&] { provider().registerLogDev(keys({0x0F02, 0x0F01}), 0x2005); });
    act([&] { provider().unregisterLogDev(keys({0x0F02}), 0x2005); });
    ASSERT_EQ(1u, provider().getDeviceControllers().size());
    EXPECT_EQ(0x0F01, provider().getDeviceControllers()[0].fblockKey);
    EXPECT_EQ(0x2005u, provider().getDeviceControllers()[0].ownerAddress);
    // The third subnet event belongs to the repeated registration of subnet 3, which is announced
    // even though the list did not change.
    EXPECT_EQ(std::vector<tZyUInt32>(
                  {UPD_ID_Subnet, UPD_ID_Subnet, UPD_ID_Subnet, UPD_ID_DeviceController, UPD_ID_DeviceController}),
              takeEvents());
}
TEST_F(RegistryProvider, SubnetAddressMovesOnlyTheOwnSubnet)
{
    // The fixture's provider went from 0 to 0x2000 with no records; a fresh
    // one keeps the network's nodes where they are.
    act(
        [&]
        {
            // Replaces the fixture's registry by one whose own subnet address is still 0.
            mNameRegistry.reset(new CGMOSTNameRegistryImpl(mOwner, mConfig));
            provider().registerMostDevice(
                table({SFBlockEntry(SFBlockEntry::NO_CLIENT, 0x2201, 0x0101, 1), SFBlockEntry(5, 0x5201, 0x0005, 1)}),
                false, false);
            // Leaving address 0 moves no records: 0x0005 keeps its address and does not become
            // 0x2005, although a local client registered it.
            provider().setSubnetID(0x2000);
        });
    EXPECT_NE(nullptr, record(0x0101, 0x2201));
    EXPECT_NE(nullptr, record(0x0005, 0x5201));
    takeEvents();

    registerDevice(0x2005, {0x3101}, 5);
    // Now the own subnet has a real address, so its records move along. 0x2005 becomes 0x4005,
    // with the lower twelve bits kept, while 0x0101 in subnet 0 stays.
    act([&] { provider().setSubnetID(0x4000); });
    EXPECT_EQ(0x4000, provider().getOwnSubnetAddress());
    EXPECT_NE(nullptr, record(0x4005, 0x3101));
    EXPECT_NE(nullptr, record(0x0101, 0x2201));
    // The first five events come from registering 0x2005 and the last two from the move. Keys and
    // clients stay the same, so the move sends no delta.
    EXPECT_EQ(std::vector<tZyUInt32>({UPD_ID_FullRegistry, UPD_ID_InternalDevice, UPD_ID_InternalDeviceFiltered,
                                      UPD_ID_Delta, UPD_ID_PublicRegistry, UPD_ID_FullRegistry, UPD_ID_PublicRegistry}),
              takeEvents());
}

TEST_F(RegistryProvider, ErasedRecordTakesItsTimerAlong)
{
    mConfig.changeTimeout = 1;
    registerDevice(0x0101, {0x5201});
    // Baseline taken before the clash, so that the timer it creates would show up as a difference
    // at the end.
    std::uint32_t const live = CZyTimer::getLiveCount();
    // The clash starts a 1 ms timer; the withdrawal of the key list erases
    // the changing record at once, timer and all.
    act(
        [&]
        {
            provider().registerFBlockKeys(keys({0x5201}), SFBlockEntry::NO_CLIENT, 0x0102, 1, false);
            // An empty key list withdraws whatever the device had registered. The record is still
            // changing, not valid, so it is erased at once and not kept for the next copy.
            provider().registerFBlockKeys(keys({}), SFBlockEntry::NO_CLIENT, 0x0102, 1, false);
        });
    EXPECT_EQ(0, recordCount(0x0102));
    EXPECT_EQ(live, CZyTimer::getLiveCount());
    // Shows that the conflict really arose; without the change request the equal timer counts
    // would prove nothing.
    EXPECT_EQ(1, mOwner.count("change 102 5201 2"));
}
} // namespace
