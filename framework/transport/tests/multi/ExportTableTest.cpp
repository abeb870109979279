// The export-table message's body: its byte form, and how a child takes
// the party ids of the root's registration into its own entries.
#include <transport/ZyDSIChildForwarder.hpp>
#include <transport/ZyDSICommunicationData.hpp>

#include <testkit/WireStreams.hpp>

#include <corekit/ZyAutoLock.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace
{
typedef CZyDSICommunicationData::sExportEntry tTableEntry;

tTableEntry tableEntry(unsigned short context, SPartyID server, std::uint16_t major, std::uint16_t minor, bool tcp,
                       bool ipc)
{
    tTableEntry e("If", CZyComponentAddress(context, 1), major, minor, "If");
    e.serverID = server;
    e.tcpExport = tcp;
    e.ipcExport = ipc;
    return e;
}

// Two entries: (thread 13, component 1) as plain export, and (thread 23,
// component 1) as TCP export.
fwtest::tWire const kTwoEntries = {
    0x02, 0x00, 0x00, 0x00,                         // count
    0x01, 0x00, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x00, // component address
    0x11, 0x00, 0x00, 0x00, 0x22, 0x00, 0x00, 0x00, // server party
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00,             // 1.0, plain
    0x01, 0x00, 0x00, 0x00, 0x17, 0x00, 0x00, 0x00, // component address
    0x33, 0x00, 0x00, 0x00, 0x44, 0x00, 0x00, 0x00, // server party
    0x02, 0x00, 0x05, 0x00, 0x01, 0x01,             // 2.5, TCP and IPC
};

TEST(FwMultiExportTable, TheTableIsACountAnd22BytesPerEntry)
{
    std::vector<tTableEntry> const table = {tableEntry(13, DSI::party(0x22u, 0x11u), 1, 0, false, false),
                                            tableEntry(23, DSI::party(0x44u, 0x33u), 2, 5, true, true)};
    EXPECT_EQ(kTwoEntries, fwtest::wireOf([&](CZyDSIOStream& out) { ZyDSIExportTable::write(out, table); }));
    EXPECT_EQ(4u + 2u * ZyDSIExportTable::ENTRY_BYTES, kTwoEntries.size());
}

TEST(FwMultiExportTable, ReceivedIdsLandInTheEntriesOfTheSameAddressAndFlags)
{
    fwtest::CWireMessage message(kTwoEntries, DSI::InternalUse);
    std::vector<ZyDSIExportTable::SEntry> received;
    ASSERT_TRUE(ZyDSIExportTable::read(message.in(), received));
    ASSERT_EQ(2u, received.size());
    EXPECT_EQ(CZyComponentAddress(23, 1), received[1].componentAddress);
    EXPECT_EQ(2u, received[1].major);
    EXPECT_EQ(5u, received[1].minor);
    EXPECT_TRUE(received[1].ipcExport);

    CZyDSICommunicationData& data = *CZyDSICommunicationData::getInstance();
    SPartyID const none = tTableEntry().serverID;
    {
        TZyAutoLock<CZyMutex> guard(data.mExportLock);
        // Thread 23 has a plain and a TCP row here: the received TCP and IPC
        // row matches neither; thread 33 is not in the message.
        data.mExportEntries = {tableEntry(13, none, 1, 0, false, false), tableEntry(23, none, 2, 5, false, false),
                               tableEntry(23, none, 2, 5, true, false), tableEntry(33, none, 1, 0, false, false)};
        EXPECT_EQ(1u, ZyDSIExportTable::apply(data, received));
        EXPECT_EQ(0x11u, data.mExportEntries[0].serverID.low);
        EXPECT_EQ(0x22u, data.mExportEntries[0].serverID.high);
        for (std::size_t i = 1; i < data.mExportEntries.size(); ++i)
            EXPECT_EQ(none.low, data.mExportEntries[i].serverID.low) << i;
        // With its own IPC row, the row lands there.
        data.mExportEntries.push_back(tableEntry(23, none, 2, 5, true, true));
        EXPECT_EQ(2u, ZyDSIExportTable::apply(data, received));
        EXPECT_EQ(0x33u, data.mExportEntries.back().serverID.low);
        EXPECT_EQ(none.low, data.mExportEntries[2].serverID.low);
        data.mExportEntries.clear();
    }
    CZyDSICommunicationData::releaseInstance();
}

TEST(FwMultiExportTable, ACountBeyondTheMessageIsRefused)
{
    struct Case
    {
        char const* what;
        fwtest::tWire bytes;
    } const cases[] = {
        {"count 3, two entries",
         []
         {
             fwtest::tWire b = kTwoEntries;
             b[0] = 0x03;
             return b;
         }()},
        {"a huge count",
         []
         {
             fwtest::tWire b = kTwoEntries;
             b[3] = 0x80;
             return b;
         }()},
        {"no count", fwtest::tWire{0x02, 0x00}},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        fwtest::CWireMessage message(c.bytes, DSI::InternalUse);
        std::vector<ZyDSIExportTable::SEntry> received;
        EXPECT_FALSE(ZyDSIExportTable::read(message.in(), received));
    }
}
} // namespace
