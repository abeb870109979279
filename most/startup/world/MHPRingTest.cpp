// The EnhancedTestability data source over MHP across the simulated ring:
// most-testconfig --devmode=master with configuration position 72 on node
// local, most --devmode=slave on slave and a probe there as the tester. The
// probe asks for three blocks with a packet message; each block crosses the
// ring as a packet message to the probe's FBlock, and its transmission
// status, which comes back to the data source's logical device,
// acknowledges it.
#include "MostWorld.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using mosttools::CLined;

namespace
{
class MHPRing : public mostworld::MostWorld
{
protected:
    void SetUp() override { twoNodeRing("local", "slave"); }

    std::vector<std::string> ringLines(std::vector<std::string> const& parts)
    {
        return mosttools::ringLines(*world, parts);
    }

    // The fields of a probe's line before its payload, and the payload.
    static std::string headOf(std::string const& line) { return line.substr(0, line.rfind('\t')); }
    static std::string payloadOf(std::string const& line) { return line.substr(line.rfind('\t') + 1); }

    // The payload of a block of the session: two session bytes, then 8192
    // bytes that count 00 to FF and again.
    static std::string blockOf(std::string const& session)
    {
        static char const digits[] = "0123456789ABCDEF";
        std::string hex = session;
        for (int k = 0; k < 8192; ++k)
        {
            hex += digits[(k >> 4) & 0xF];
            hex += digits[k & 0xF];
        }
        return hex;
    }
};
} // namespace

TEST_F(MHPRing, ADataSourceOfThreeBlocksCrossesTheRingOneBlockPerAcknowledgement)
{
    std::unique_ptr<CLined> slave = most("slave", {"--devmode=slave"});
    // The data source's traces say which session each acknowledgement is for.
    std::unique_ptr<CLined> local =
        most("local", {"--devmode=master", "--set", "72=1", mosttools::traceOption(*world, "sys_most_et_ 62 04\n")},
             true, {}, "most-testconfig");
    ASSERT_TRUE(logged(*local, "MARKER MOST::NET_ON")) << slogText(*local);
    ASSERT_TRUE(logged(*slave, "MARKER MOST::NET_ON")) << slogText(*slave);

    std::unique_ptr<CLined> const tester = this->probe("slave", "tester");
    CLined& probe = *tester;
    ASSERT_TRUE(probe.say("devices 2201"));
    ASSERT_TRUE(probe.waitFor("activate\t0x2201"));

    // Session 0x0103 of local's FBlock 0x0F (ring address 0x0100), StartAck
    // of the data source: connection 22.01.ABC operation 0 (a request to the
    // probe's FBlock), flag 0, mode 0 (transmission type 2), three blocks.
    std::string const request = "0F 00 3FE 8 0103000522010ABC00000000030000";
    ASSERT_TRUE(probe.say("sendmhp 1 0100 " + request));
    // The probe is the second client of slave's server (0x1002), after the
    // sub-system's own.
    std::string const head = "mhp\t2\t0x0100\t0x1002\t0x22\t0x01\t0xABC\t0x0";
    // A block as the probe printed it.
    auto nextBlock = [&](std::string const& session, int n)
    {
        std::string const line = probe.next("mhp\t");
        ASSERT_FALSE(line.empty()) << n;
        EXPECT_EQ(head, headOf(line)) << n;
        EXPECT_TRUE(payloadOf(line) == blockOf(session)) << n << ": " << payloadOf(line).size() / 2 << " bytes";
    };
    for (int n = 0; n < 3; ++n)
        nextBlock("0103", n);
    // Each block went out on its connection and reached slave with a status.
    std::vector<std::string> const sent = {"from=local to=0101 fb=22 func=0ABC op=0 packet type=2 status=",
                                           "nodes=slave"};
    EXPECT_TRUE(fwtest::waitUntil([&] { return ringLines(sent).size() == 3; })) << ringLines(sent).size();
    // Their transmission statuses came back to local's data source: the
    // acknowledgements of session 0x0103 of requester 0x0101.
    EXPECT_TRUE(logged(*local, "ET::onLogDevMessage session 0x10100000103", 3)) << slogText(*local);

    // The third acknowledgement ended the session and freed the connection:
    // a new session on it (0x0104, one block) is served, not refused as busy.
    ASSERT_TRUE(probe.say("sendmhp 1 0100 0F 00 3FE 8 0104000522010ABC00000000010000"));
    nextBlock("0104", 3);
    EXPECT_TRUE(fwtest::waitUntil([&] { return ringLines(sent).size() == 4; })) << ringLines(sent).size();
    // No error answer came back for either session.
    EXPECT_TRUE(ringLines({"from=local to=0101 fb=0F func=03FE op=9"}).empty());

    EXPECT_EQ(0, terminate(*local)) << slogText(*local);
    EXPECT_EQ(0, terminate(*slave)) << slogText(*slave);
}
