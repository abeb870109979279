// Registry changes between servers: the connect/disconnect walk and the
// byte forms of the internal messages.
#include <most_server/GMOSTRegistrySync.hpp>

#include <corekit/ZyByteStream.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace
{
using namespace GMOSTRegistrySync;

// Exercises the functions that compare, encode, decode and sort registry entries by calling them
// directly, with no server running. Literal pair lists, device address first and key second,
// become registries through table(), and results come back through plain() and bytes() as standard
// vectors, so one comparison covers content, length and order. Writers and readers are each held
// against literal bytes, not against each other, so the same change made on both sides still fails
// here.
CGFBlockEntryTable table(std::vector<SRegistryPair> const& pairs)
{
    CGFBlockEntryTable result;
    for (auto const& pair : pairs)
    {
        result.insert(SFBlockEntry(SFBlockEntry::NO_CLIENT, pair.fblockKey, pair.deviceAddress, 1));
    }
    return result;
}

// Copies in order, so a comparison against a literal list also fixes the sequence of the results.
std::vector<SRegistryPair> plain(TZyVector<SRegistryPair> const& v)
{
    return std::vector<SRegistryPair>(v.begin(), v.end());
}

// Takes exactly getLength() bytes, so a surplus or missing byte at the end fails the comparison
// too.
std::vector<tZyUInt8> bytes(CZyByteStream const& stream)
{
    return std::vector<tZyUInt8>(stream.getData(), stream.getData() + stream.getLength());
}

TEST(RegistrySync, DiffListsMovedAddedAndRemovedKeys)
{
    struct Case
    {
        // Two registries go in as before and after; the other two lists are what the diff must
        // produce.
        std::vector<SRegistryPair> before, after, connect, disconnect;
    };
    // A moved key belongs in both results: 0x0500 going from 0x1002 to 0x1003 gives the old pair
    // in disconnect and the new pair in connect. A pair that stays the same appears in neither.
    Case const cases[] = {
        // A key that moved device, one removed, one added.
        {{{0x1002, 0x0500}, {0x2010, 0x2201}},
         {{0x1003, 0x0500}, {0x2010, 0x3101}},
         {{0x1003, 0x0500}, {0x2010, 0x3101}},
         {{0x1002, 0x0500}, {0x2010, 0x2201}}},
        {{{0x1002, 0x0500}}, {{0x1002, 0x0500}}, {}, {}},
        {{}, {{0x1002, 0x0500}, {0x1003, 0xFF01}}, {{0x1002, 0x0500}, {0x1003, 0xFF01}}, {}},
        {{{0x1002, 0x0500}, {0x1003, 0xFF01}}, {}, {}, {{0x1002, 0x0500}, {0x1003, 0xFF01}}},
        // Tails after the other side ended.
        {{{0x1001, 0x0100}}, {{0x1001, 0x0100}, {0x1004, 0x0600}}, {{0x1004, 0x0600}}, {}},
        {{{0x1001, 0x0100}, {0x1004, 0x0600}}, {{0x1001, 0x0100}}, {}, {{0x1004, 0x0600}}},
    };
    for (auto const& c : cases)
    {
        TZyVector<SRegistryPair> connect;
        TZyVector<SRegistryPair> disconnect;
        connect.push_back(SRegistryPair(0xDEAD, 0xBEEF)); // stale lists are emptied
        diffRegistry(table(c.before), table(c.after), connect, disconnect);
        EXPECT_EQ(c.connect, plain(connect));
        EXPECT_EQ(c.disconnect, plain(disconnect));
    }
}

TEST(RegistrySync, PayloadByteForms)
{
    CZyByteStream ok;
    // The kind, 1, takes two bytes with the low byte first, and the state follows as one byte.
    writeCommunicationState(ok, true);
    EXPECT_EQ((std::vector<tZyUInt8>{0x01, 0x00, 0x01}), bytes(ok));
    CZyByteStream notOk;
    writeCommunicationState(notOk, false);
    EXPECT_EQ((std::vector<tZyUInt8>{0x01, 0x00, 0x00}), bytes(notOk));

    TZyVector<SRegistryPair> entries;
    entries.push_back(SRegistryPair(0x1003, 0x0500));
    entries.push_back(SRegistryPair(0x2010, 0x3101));
    CZyByteStream sync;
    // Each pair takes four bytes, low byte first: 0x1003 becomes 03 10 and 0x0500 becomes 00 05.
    // Two pairs after the two-byte kind make 10 bytes.
    writeRegistrySync(sync, entries);
    EXPECT_EQ((std::vector<tZyUInt8>{0x02, 0x00, 0x03, 0x10, 0x00, 0x05, 0x10, 0x20, 0x01, 0x31}), bytes(sync));
    EXPECT_EQ("|1003 0500||2010 3101|", formatPairs(entries));

    CZyByteStream empty;
    // No count is written, so an empty list is just the kind, and a reader has to derive the
    // number of pairs from the message length.
    writeRegistrySync(empty, TZyVector<SRegistryPair>());
    EXPECT_EQ((std::vector<tZyUInt8>{0x02, 0x00}), bytes(empty));
}

TEST(RegistrySync, ReadsWholePairsOnly)
{
    // Kind 2, two pairs, then 3 stray bytes.
    std::vector<tZyUInt8> const payload{0x02, 0x00, 0x03, 0x10, 0x00, 0x05, 0x10, 0x20, 0x01, 0x31, 0xAA, 0xBB, 0xCC};
    // The length argument sets the end, not the vector's size. At 13 bytes, 11 follow the kind:
    // two pairs and 3 left over, the largest remainder before another pair would be complete.
    for (unsigned int stray = 0; stray <= 3; ++stray)
    {
        TZyVector<SRegistryPair> entries;
        // Starts at a value no round expects, so the round without stray bytes still proves that
        // the reader writes it.
        unsigned int leftover = 99;
        ASSERT_EQ(DECODED, readRegistrySync(FUNC_REGISTRY_SYNC, payload.data(), 10 + stray, entries, leftover));
        EXPECT_EQ((std::vector<SRegistryPair>{{0x1003, 0x0500}, {0x2010, 0x3101}}), plain(entries));
        EXPECT_EQ(stray, leftover);
    }
}

TEST(RegistrySync, ReadsStateAndSortsOutOtherMessages)
{
    std::vector<tZyUInt8> const state{0x01, 0x00, 0x01};
    std::vector<tZyUInt8> const stateOff{0x01, 0x00, 0x00};
    std::vector<tZyUInt8> const sync{0x02, 0x00, 0x03, 0x10, 0x00, 0x05};
    bool ok = false;
    EXPECT_EQ(DECODED, readCommunicationState(FUNC_COMMUNICATION_STATE, state.data(), 3, ok));
    EXPECT_TRUE(ok);
    // ok is still true from the call before, so the false below must come from this decode.
    EXPECT_EQ(DECODED, readCommunicationState(FUNC_COMMUNICATION_STATE, stateOff.data(), 3, ok));
    EXPECT_FALSE(ok);
    // Wrong kind, a truncated state byte, the other function, an unknown function.
    EXPECT_EQ(OTHER_KIND, readCommunicationState(FUNC_COMMUNICATION_STATE, sync.data(), 3, ok));
    EXPECT_EQ(OTHER_KIND, readCommunicationState(FUNC_COMMUNICATION_STATE, state.data(), 2, ok));
    // The bytes would fit here; it is the function that rules them out. A function belonging to
    // the other message gives OTHER_KIND, one belonging to neither gives UNKNOWN_FUNCTION.
    EXPECT_EQ(OTHER_KIND, readCommunicationState(FUNC_REGISTRY_SYNC, state.data(), 3, ok));
    EXPECT_EQ(UNKNOWN_FUNCTION, readCommunicationState(0xF01, state.data(), 3, ok));

    TZyVector<SRegistryPair> entries;
    unsigned int leftover = 0;
    EXPECT_EQ(OTHER_KIND, readRegistrySync(FUNC_REGISTRY_SYNC, state.data(), 3, entries, leftover));
    // One byte is too short even for the kind.
    EXPECT_EQ(OTHER_KIND, readRegistrySync(FUNC_REGISTRY_SYNC, sync.data(), 1, entries, leftover));
    EXPECT_EQ(OTHER_KIND, readRegistrySync(FUNC_COMMUNICATION_STATE, sync.data(), 6, entries, leftover));
    EXPECT_EQ(UNKNOWN_FUNCTION, readRegistrySync(0x123, sync.data(), 6, entries, leftover));
    EXPECT_TRUE(entries.empty());
}

TEST(RegistrySync, OtherServersRegistryLeavesDirectSubnetsAlone)
{
    // Own subnet 0x2000; 0x3000 registers directly here.
    CGFBlockEntryTable current = table({{0x2003, 0x0100}, {0x1002, 0x0500}, {0x3001, 0x0600}, {0x1004, 0x0700}});
    // table() gives entries no client, so the own key gets one here. The index is valid because
    // the key was inserted just above.
    current.get(current.findKey(0x0100)).clientID = 3;
    TZyVector<SRegistryPair> received;
    received.push_back(SRegistryPair(0x1002, 0x0500)); // held already
    received.push_back(SRegistryPair(0x1005, 0x0800)); // new
    received.push_back(SRegistryPair(0x3002, 0x0900)); // direct subnet: ignored
    received.push_back(SRegistryPair(0x2004, 0x0A00)); // own subnet: skipped
    SServerRegistryLists lists;
    // The predicate gets the subnet, not the device address: 0x3002 is asked about as 0x3000.
    sortServerRegistry(
        received, current, 0x2000, [](tZyUInt16 subnet) { return subnet == 0x3000; }, lists);

    ASSERT_EQ(1u, lists.registrations.size());
    SFBlockEntry const& added = lists.registrations[0];
    EXPECT_EQ(SFBlockEntry::NO_CLIENT, added.clientID);
    EXPECT_EQ(0x0800, added.fblockKey);
    EXPECT_EQ(0x1005, added.deviceAddress);
    EXPECT_EQ(1, added.status);
    // 0x0700 went away; the own 0x0100 and the direct subnet's 0x0600 stay.
    ASSERT_EQ(1u, lists.removals.size());
    EXPECT_EQ(0x0700, lists.removals[0].fblockKey);
    // Only the direct subnet's pair is reported; the skipped own-subnet pair 0x2004 leaves no
    // text.
    EXPECT_EQ("MSS::RegSync (ignored due to direct reg): |3002 0900|", lists.ignoredText);

    // Reuses the filled lists, so the empty results show that each call starts afresh and that the
    // text falls back to its bare prefix.
    sortServerRegistry(
        TZyVector<SRegistryPair>(), CGFBlockEntryTable(), 0x2000, [](tZyUInt16) { return false; }, lists);
    EXPECT_TRUE(lists.registrations.empty());
    EXPECT_TRUE(lists.removals.empty());
    EXPECT_EQ("MSS::RegSync (ignored due to direct reg): ", lists.ignoredText);
}

TEST(RegistrySync, MainServerNeedsSubnet1000AndAPeer)
{
    EXPECT_TRUE(isMainServer(0x1000, 0x2000));
    // 0xFFFF means there is no peer, so subnet 0x1000 alone is not enough.
    EXPECT_FALSE(isMainServer(0x1000, 0xFFFF));
    EXPECT_FALSE(isMainServer(0x2000, 0x1000));
}
} // namespace
