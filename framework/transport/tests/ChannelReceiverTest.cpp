// Connect requests over channels in this test's process. The channel
// receiver, sent requests on its master channel by the test itself: a
// placeholder's connection, its dump to the console and the traces of the
// attach back to the client's channels. The client's synchronous connect,
// answered by the test: the traces of its attach to the server's channels.
#include <transport/ZyDSIBaseThread.hpp>
#include <transport/ZyDSICommunicationData.hpp>
#include <transport/ZyDSIMessage.hpp>
#include <transport/ZyDSIReceiverThread.hpp>
#include <transport/ZyDSITables.hpp>

#include "RunningReceiver.hpp"
#include "TransportTestSupport.hpp"

#include <svclink_tap/MulticoreConsole.hpp>
#include <svclink_tap/ZyDebugDSI.hpp>

#include <corekit/ZyAutoLock.hpp>

#include <testkit/FrameworkTest.hpp>

#include <plat/neutrino.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
char const* const kInterface = "Srv.Placeholder";

// Reads the whole console from its start on each call; a test notes the size before a step and
// later cuts that many bytes off to see what the step added.
std::string consoleBytes()
{
    std::ifstream in(transport_test::consoleDevicePath(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

// One client request for each case goes through a running receiver. A reachable client must get
// the server's master channel and an export record, one without its sub channel must get ENOENT
// and no record, and both requests must show up in the console dump.
TEST(ChannelReceiver, APlaceholderIsDumpedAndItsSubChannelAttachTracedByItsOwnText)
{
    std::string const device = transport_test::consoleDevicePath();
    transport_test::CTracedWorld const traced("sys_orvex_comm_dsi_CZyDSIReceiverBaseThread");
    // Without trace points switched on, the check below that a text was not logged would pass for
    // nothing.
    ASSERT_GT(traced.levels.points(), 0);
    ZyDebug::addDSIFilter(CZyString(kInterface), ZyDebug::DSI_UPDATE_ALL, CMulticoreConsole::MODE_INPUT);
    // A failed ASSERT returns from the test at once; the destructor still removes the filter then,
    // so it does not reach later tests.
    struct FilterOff
    {
        ~FilterOff() { ZyDebug::removeDSIFilter(CZyString(kInterface), ZyDebug::DSI_UPDATE_ALL); }
    } const filterOff;

    CZyDSICommunicationData& data = *CZyDSICommunicationData::getInstance();
    int const master = plat_channel_create(0);
    ASSERT_GE(master, 0);
    // Set before the receiver is built, as the receiver serves this channel.
    data.mMasterChannelID = master;
    data.mSubChannelID = plat_channel_create(0);
    // The client's channels: a master to attach to; its sub channel either
    // exists or does not.
    int const clientMaster = plat_channel_create(0);
    int const clientSub = plat_channel_create(0);
    ASSERT_GE(clientSub, 0);
    CZyComponentAddress const component(7, 3);
    SZyDSIExportEntry exports[] = {
        {kInterface, component, 2u, 1u, nullptr, nullptr, kInterface, false},
    };
    ZyApplication::SZyDSIConfig const config = {exports, 1u, nullptr, 0u, 32767u};
    SPartyID const server = {0x51u, 0u};
    transport_test::addPlaceholder(data, server, component);
    {
        // The block ends the receiver before the records are cleared and the channels destroyed.
        transport_test::TRunningReceiver<CZyDSIReceiverThread> receiver(config);
        // Pid 0 is this process, so the test sends as a client to its own master channel.
        int const coid = plat_connect_attach(0, 0, master, PLAT_NTO_SIDE_CHANNEL, 0);
        ASSERT_GE(coid, 0);
        // The second row adds 1000 to a real channel number to get one that does not exist, so the
        // master attach works and only the sub attach fails.
        struct Case
        {
            char const* what;
            std::uint32_t client;
            int subChid;
            bool connected;
        } const cases[] = {
            {"both channels attached", 0x61u, clientSub, true},
            {"no sub channel", 0x62u, clientSub + 1000, false},
        };
        for (Case const& c : cases)
        {
            SCOPED_TRACE(c.what);
            _SDSIConnectRequestInfo info;
            info.masterChid = static_cast<std::uint32_t>(clientMaster);
            info.subChid = static_cast<std::uint32_t>(c.subChid);
            info.pid = static_cast<std::uint32_t>(::getpid());
            info.nd = 0u;
            std::string const request =
                transport_test::connectRequest(server, SPartyID{c.client, 0u}, &info, sizeof info);
            // The dump is later read without a wait: it must be complete when the reply to the
            // send arrives.
            std::size_t const dumpedBefore = consoleBytes().size();

            _SDSIConnectRequestInfo answer;
            long const replied = plat_msg_send(coid, request.data(), request.size(), &answer, sizeof answer);
            int const error = errno;
            char failed[96];
            // The numbers are hexadecimal: server, client, pid and node, so the second case
            // expects 51 62, then the pid, then 0.
            std::snprintf(failed, sizeof failed, "DSI RECV: attach subChannel %x %x %x %x failed Err", 0x51u, c.client,
                          static_cast<unsigned>(::getpid()), 0u);
            if (c.connected)
            {
                EXPECT_EQ(0, replied);
                EXPECT_EQ(static_cast<std::uint32_t>(master), answer.masterChid);
            }
            else
            {
                // A client that cannot be reached gets no record and no success.
                EXPECT_EQ(-1, replied);
                EXPECT_EQ(ENOENT, error);
                EXPECT_TRUE(fwtest::waitUntil([&] { return traced.loggedSince(0u, failed); }, 20000)) << failed;
            }
            // The placeholder's interface is traced: its request is dumped
            // as input, header and connect information.
            std::string const dumped = consoleBytes().substr(dumpedBefore);
            EXPECT_NE(std::string::npos, dumped.find(request)) << dumped.size() << " bytes dumped";
            EXPECT_NE(std::string::npos, dumped.find(kInterface));
            // The receiver is still running and shares mExports, so the lookup needs the lock.
            TZyAutoLock<CZyMutex> guard(data.mExportLock);
            int const copied =
                CZyDSICommunicationData::findExportDescription(data.mExports, server, SPartyID{c.client, 0u});
            EXPECT_EQ(c.connected, copied >= 0);
        }
        // Both cases have a working master channel, and the one failure has its own text with
        // subChannel, so this text must not appear.
        EXPECT_FALSE(traced.loggedSince(0u, "DSI RECV: attach slaveChannel"));
        plat_connect_detach(coid);
    }
    {
        TZyAutoLock<CZyMutex> guard(data.mExportLock);
        // A record holds two open connections to the client's channels, so both are detached
        // before the list is cleared.
        for (CZyDSICommunicationData::sExportDescription const& record : data.mExports)
        {
            plat_connect_detach(record.masterConnection);
            plat_connect_detach(record.subConnection);
        }
        data.mExports.clear();
    }
    for (int chid : {clientMaster, clientSub, master})
        plat_channel_destroy(chid);
    // The shared data must not keep the number of a channel that is destroyed.
    data.mMasterChannelID = -1;
    CZyDSICommunicationData::releaseInstance();
}

// The server answers the client's connect request with channels that the
// client then fails to attach: each failure has its own text, and the
// description is filed as not connected.
TEST(ChannelConnect, TheSynchronousConnectTracesWhichAttachFailed)
{
    transport_test::CTracedWorld const traced("sys_orvex_comm_dsi_CZyDSIBaseThread");
    ASSERT_GT(traced.levels.points(), 0);
    ZyApplication::SZyDSIConfig const config = {nullptr, 0u, nullptr, 0u, 32767u};
    CZyDSIBaseThread client(config);
    CZyDSICommunicationData& data = *CZyDSICommunicationData::getInstance();
    int const server = plat_channel_create(0);
    int const serverSub = plat_channel_create(0);
    ASSERT_GE(serverSub, 0);
    // Far above the channels made here, so an attach to it fails.
    int const missing = serverSub + 1000;
    unsigned const pid = static_cast<unsigned>(::getpid());
    char masterFailed[64];
    std::snprintf(masterFailed, sizeof masterFailed, "DSI BASE: attach MasterChannel %x failed Err ", pid);
    char subFailed[64];
    std::snprintf(subFailed, sizeof subFailed, "DSI BASE: attach SlaveChannel %x failed Err ", pid);
    // The rows swap the two texts: what one case must log, the other must not.
    struct Case
    {
        char const* what;
        std::uint32_t client; // the client party's low word
        int masterChid;       // as the server answers
        int subChid;
        std::string failed;
        std::string notFailed;
    } const cases[] = {
        {"no master channel", 0x71u, missing, serverSub, masterFailed, subFailed},
        {"no sub channel", 0x72u, server, missing, subFailed, masterFailed},
    };
    // Counts the records of earlier cases. The second case forbids the master text, which the
    // first has just logged, so a search from 0 would fail.
    std::size_t seen = 0;
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        _SDSIConnectRequestInfo answer;
        answer.masterChid = static_cast<std::uint32_t>(c.masterChid);
        answer.subChid = static_cast<std::uint32_t>(c.subChid);
        answer.pid = pid;
        answer.nd = 0u;
        // sendConnectRequest waits for its reply, so the reply has to come from a second thread.
        // It handles one message and ends.
        std::thread answering(
            [&]
            {
                char request[128];
                int const rcvid = plat_msg_receive(server, request, sizeof request, nullptr);
                if (rcvid > 0)
                    plat_msg_reply(rcvid, 0, &answer, sizeof answer);
            });
        int const coid = plat_connect_attach(0, 0, server, PLAT_NTO_SIDE_CHANNEL, 0);
        ASSERT_GE(coid, 0);
        CZyDSIBaseThread::tImport description(CZyComponentAddress(static_cast<int>(c.client), 2),
                                              CZyProxyAddress(32767, 1), 0x51u, c.client);
        // The request travels over this connection to server; the field must be -1 afterwards in
        // both cases.
        description.masterConnection = coid;
        client.sendConnectRequest(description);
        // The thread uses answer and server by reference, so it must end before the loop body
        // does.
        answering.join();
        plat_connect_detach(coid);
        // This holds in the second case too, where the master channel could be attached: half a
        // connection is not kept.
        EXPECT_EQ(-1, description.masterConnection);
        EXPECT_TRUE(fwtest::waitUntil([&] { return traced.loggedSince(seen, c.failed); }, 20000)) << c.failed;
        EXPECT_FALSE(traced.loggedSince(seen, c.notFailed)) << c.notFailed;
        TZyAutoLock<CZyMutex> guard(data.mImportLock);
        // A negative result means not found: the description has to be among the waiting imports
        // and not among the connected ones.
        EXPECT_GE(CZyDSICommunicationData::findImportDescription(data.mWaitImports, description.serverID,
                                                                 description.clientID),
                  0);
        EXPECT_LT(
            CZyDSICommunicationData::findImportDescription(data.mImports, description.serverID, description.clientID),
            0);
        seen = traced.records();
    }
    {
        TZyAutoLock<CZyMutex> guard(data.mImportLock);
        data.mWaitImports.clear();
    }
    for (int chid : {server, serverSub})
        plat_channel_destroy(chid);
    CZyDSICommunicationData::releaseInstance();
}
