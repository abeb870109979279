// The IPC-device receiver in this test's process, on a world with the IPC
// daemon: while it has no device it goes round every 100 ms with one trace
// a round, and it reads from the device as soon as the sender has opened it.
#include <transport/ZyDSICommunicationData.hpp>
#include <transport/ZyDSIIPCReceiverThread.hpp>

#include "RunningReceiver.hpp"

#include <svclink/DSI.hpp>
#include <svclink/DSIIPC.hpp>

#include <corekit/ZyAutoLock.hpp>

#include <testkit/FrameworkTest.hpp>

#include <plat/fd.h>
#include <plat/test/IpcLinks.hpp>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace
{
typedef transport_test::TRunningReceiver<CZyDSIIPCReceiverThread> RunningIpcReceiver;

class IpcReceiver : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enableSlog("A");
        world.enter("A");
        daemon.reset(new plat::test::IpcDaemon(world, {"A", "B"}));
        ASSERT_TRUE(daemon->ready());
        ASSERT_TRUE(fwtest::setTraceLevel("sys_orvex_comm_dsi_CZyDSIIPCReceiverThread", "run", 0xFF));
        data = CZyDSICommunicationData::getInstance();
    }
    void TearDown() override
    {
        fwtest::setTraceLevel("sys_orvex_comm_dsi_CZyDSIIPCReceiverThread", "run", 0);
        if (data != nullptr)
        {
            if (data->mIPCDescriptor.load() >= 0)
                dsi_ipc_close(data->mIPCDescriptor.load());
            data->mIPCDescriptor = -1;
            data->mIPCChannel = -1;
            CZyDSICommunicationData::releaseInstance();
        }
    }

    // Times of this process's system-log records that contain text.
    std::vector<std::int64_t> times(std::string const& text) const
    {
        std::vector<std::int64_t> out;
        for (plat::test::SlogRecord const& r : world.slog("A"))
            if (r.text.find(text) != std::string::npos)
                out.push_back(r.ns);
        return out;
    }

    plat::test::World world{"node A 1\nnode B 2\nlink A B 0-31\n"};
    std::unique_ptr<plat::test::IpcDaemon> daemon;
    CZyDSICommunicationData* data = nullptr;
};

TEST_F(IpcReceiver, RetriesEvery100MsWithOneTraceARoundUntilTheSenderOpensTheDevice)
{
    int const channel = 7;
    struct Case
    {
        char const* what;
        int knownChannel;    // the communication data's channel number
        std::string attempt; // the trace of one round
    } const cases[] = {
        // No channel number yet: the receiver tries the device itself.
        {"channel unknown", -1, "DSI IPC RECV: Cannot open IPC port -1"},
        // The sender knows the channel: the receiver waits for its descriptor.
        {"channel known", channel, "DSI IPC RECV: waiting for the device of channel 7"},
    };
    std::string const handled = "DSI RECV: SZyDSIMessage::DisconnectRequest received";
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::size_t const handledBefore = times(handled).size();
        std::size_t const before = times(c.attempt).size();
        data->mIPCChannel = c.knownChannel;
        data->mIPCDescriptor = -1;
        int fd = -1;
        {
            RunningIpcReceiver receiver;
            ASSERT_TRUE(fwtest::waitUntil([&] { return times(c.attempt).size() >= before + 6u; }, 20000));
            std::vector<std::int64_t> const rounds = times(c.attempt);
            std::vector<std::int64_t> gaps;
            for (std::size_t i = before + 1u; i < rounds.size(); ++i)
                gaps.push_back(rounds[i] - rounds[i - 1u]);
            std::sort(gaps.begin(), gaps.end());
            // One trace a round, 100 ms apart: a sleep is never shorter; a
            // loaded machine makes only some rounds longer.
            EXPECT_GE(gaps.front(), 99000000) << gaps.front();
            EXPECT_LT(gaps[gaps.size() / 2u], 400000000) << gaps[gaps.size() / 2u];

            // What the sender does once it has opened the device.
            fd = dsi_ipc_open(channel, DSI_IPC_O_READ);
            ASSERT_GE(fd, 0);
            data->mIPCChannel = channel;
            data->mIPCDescriptor = fd;
            // A segment from the other end of the link.
            int const out = plat_open(("/net/B/dev/ipc/ipc" + std::to_string(channel)).c_str(), O_WRONLY);
            ASSERT_GE(out, 0);
            DSI::MessageHeader segment;
            segment.majorVersion = 4u;
            segment.cmd = DSI::DisconnectRequest;
            EXPECT_EQ(static_cast<long>(sizeof segment), static_cast<long>(plat_write(out, &segment, sizeof segment)));
            plat_close(out);
            ASSERT_TRUE(fwtest::waitUntil([&] { return times(handled).size() > handledBefore; }, 20000));
            // From then on it reads the device, with no round waiting for it:
            // two more reads of up to a second each pass without one.
            std::size_t const rounded = times(c.attempt).size();
            std::string const read = "DSI RECV IPC: MsgReceive() enter";
            std::size_t const reads = times(read).size();
            ASSERT_TRUE(fwtest::waitUntil([&] { return times(read).size() >= reads + 2u; }, 20000));
            EXPECT_EQ(rounded, times(c.attempt).size());
        }
        data->mIPCDescriptor = -1;
        dsi_ipc_close(fd);
    }
}

TEST_F(IpcReceiver, APlaceholderConnectOpensTheClientsChannelAndSaysSo)
{
    transport_test::CTraceLevelsOn const levels("sys_orvex_comm_dsi_CZyDSIReceiverBaseThread");
    ASSERT_GT(levels.points(), 0);
    int const channel = 7;
    int const clientChannel = 8;
    SPartyID const server = {0x51u, 0u};
    SPartyID const client = {0x61u, 0u};
    transport_test::addPlaceholder(*data, server, CZyComponentAddress(7, 3));
    int const fd = dsi_ipc_open(channel, DSI_IPC_O_READ);
    ASSERT_GE(fd, 0);
    data->mIPCChannel = channel;
    data->mIPCDescriptor = fd;
    int opened = -1;
    {
        RunningIpcReceiver receiver;
        // The client's connect request, from the other end of the link.
        int const out = plat_open(("/net/B/dev/ipc/ipc" + std::to_string(channel)).c_str(), O_WRONLY);
        ASSERT_GE(out, 0);
        std::uint32_t const info[2] = {static_cast<std::uint32_t>(clientChannel), 0u};
        std::string const request = transport_test::connectRequest(server, client, info, sizeof info);
        EXPECT_EQ(static_cast<long>(request.size()),
                  static_cast<long>(plat_write(out, request.data(), request.size())));
        plat_close(out);
        auto copied = [&]
        {
            TZyAutoLock<CZyMutex> guard(data->mExportLock);
            int const i = CZyDSICommunicationData::findExportDescription(data->mExports, server, client);
            if (i >= 0)
                opened = data->mExports[static_cast<std::size_t>(i)].ipcDescriptor;
            return i >= 0;
        };
        ASSERT_TRUE(fwtest::waitUntil(copied, 20000));
        std::string const text = "DSI IPC RECV: open IPC channel 51 61 8  succeeded  fd " + std::to_string(opened);
        EXPECT_TRUE(fwtest::waitUntil([&] { return !times(text).empty(); }, 20000)) << text;
    }
    TZyAutoLock<CZyMutex> guard(data->mExportLock);
    // The copy's descriptor; the placeholder has none (its field is 0).
    for (CZyDSICommunicationData::sExportDescription const& record : data->mExports)
        if (record.ipc)
            dsi_ipc_close(record.ipcDescriptor);
    data->mExports.clear();
    data->mIPCDescriptor = -1;
    dsi_ipc_close(fd);
}
} // namespace
