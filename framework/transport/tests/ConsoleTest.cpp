// The trace console of the wire streams: a stream of an export row writes
// its segments there for the directions the row's filter names, and only
// for those.
#include "TransportTestSupport.hpp"

#include <transport/ZyDSIIStream.hpp>
#include <transport/ZyDSIOStream.hpp>
#include <transport/ZyDSITables.hpp>

#include <svclink_tap/ZyDebugDSI.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

using namespace transport_test;

namespace
{
std::string const& devicePath()
{
    return consoleDevicePath();
}

long deviceBytes()
{
    struct stat st;
    // The -1 for a device that cannot be examined differs from the 0 of an empty one, so the test
    // stops at its first check instead of taking a missing device for "nothing traced".
    return stat(devicePath().c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}
} // namespace

TEST(DSIStreamConsole, AnExportRowsStreamIsTracedForTheDirectionsItsFilterNames)
{
    // Each case looks at what it adds: an earlier run of the test wrote there.
    ASSERT_LE(0, deviceBytes());
    SZyDSIExportEntry const row = {"main.Echo", CZyComponentAddress(2, 0), 1, 0, nullptr, nullptr, "main.Echo", true};
    SPartyID const client = makeParty(3u, 4u), server = makeParty(1u, 2u);
    SegmentCapture capture;
    std::uint8_t out[4096];
    auto answer = [&]
    {
        CZyDSIOStream s(capture.master(), capture.sub(), out, sizeof out, client, server, 0u, DSI::DataResponse, 0u);
        // The stream learns its row here, before the first write; the row's name is what the
        // filter is matched against.
        s.setExportEntry(&row);
        s.write(static_cast<std::uint32_t>(7u));
        s.flush();
        EXPECT_FALSE(s.errorOccured());
        // The segment's content does not matter here, just whether the device grew.
        capture.take();
    };
    // A request as its receiver holds it: sent by a stream without a row.
    tBytes request;
    {
        CZyDSIOStream s(capture.master(), capture.sub(), out, sizeof out, client, server, 0u, DSI::DataRequest, 0u);
        // The request's payload is this event info followed by one 32-bit value, and the receiver
        // below reads exactly that much.
        DSI::EventInfo info;
        info.requestType = DSI::REQUEST;
        s.doWrite(&info, sizeof info);
        s.write(static_cast<std::uint32_t>(7u));
        s.flush();
        std::vector<Segment> const sent = capture.take();
        ASSERT_EQ(1u, sent.size());
        request = sent[0].bytes;
    }
    auto receive = [&]
    {
        // The stream reads from the bytes in memory, so it needs no channel and gets -1. The same
        // request serves all cases.
        CZyDSIIStream s(-1, request.data(), static_cast<unsigned>(request.size()), nullptr, &row);
        std::uint8_t all[DSI::EVENT_INFO_SIZE + 4u];
        s.doRead(all, sizeof all);
        EXPECT_FALSE(s.errorOccured());
    };
    // The last case sets both flags but on main.Other, so it shows that the name decides as well
    // as the direction.
    struct
    {
        char const* what;
        std::uint32_t flags;
        bool sentTraced;
        bool receivedTraced;
    } const cases[] = {
        {"no filter", 0u, false, false},
        {"output", ZyDebug::DSI_FLAG_OUTPUT, true, false},
        {"input", ZyDebug::DSI_FLAG_INPUT, false, true},
        {"both", ZyDebug::DSI_FLAG_INPUT | ZyDebug::DSI_FLAG_OUTPUT, true, true},
        {"another interface", ZyDebug::DSI_FLAG_INPUT | ZyDebug::DSI_FLAG_OUTPUT, false, false},
    };
    for (auto const& c : cases)
    {
        // Filters outlive a case. Without this removal the "both" filter on main.Echo would still
        // apply when "another interface" expects no trace.
        ZyDebug::removeDSIFilter(CZyString(), 0);
        if (c.flags != 0u)
            ZyDebug::addDSIFilter(std::string(c.what) == "another interface" ? "main.Other" : "main.Echo",
                                  ZyDebug::DSI_UPDATE_ALL, c.flags);
        long before = deviceBytes();
        answer();
        EXPECT_EQ(c.sentTraced, deviceBytes() > before) << c.what;
        // Measured again after the answer, or the bytes traced for output would be counted as
        // input.
        before = deviceBytes();
        receive();
        EXPECT_EQ(c.receivedTraced, deviceBytes() > before) << c.what;
    }
    // The filters belong to the process, so the last one must not stay for the tests that follow.
    ZyDebug::removeDSIFilter(CZyString(), 0);
}
