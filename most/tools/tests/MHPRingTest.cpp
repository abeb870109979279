// The EnhancedTestability data source over MHP across the simulated ring:
// most-server-host --nal --netmgmt with configuration position 72 on node
// local, a probe on slave as the tester. The probe asks for three blocks
// with a packet message; each block crosses the ring as a packet message to
// the probe's FBlock, and its transmission status, which comes back to the
// data source's logical device, acknowledges it.
#include "RingHostTest.hpp"

#include <testkit/FrameworkTest.hpp>

#include <gtest/gtest.h>

using mosttools::CLined;

namespace
{
class MHPRing : public mosttools::RingHostTest
{
protected:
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
    std::unique_ptr<CLined> local = host("local", {"--nal", "--netmgmt", "--set", "72=1"});
    std::unique_ptr<CLined> slave = host("slave", {"--nal"});
    ASSERT_TRUE(readyAndOn(*local));
    ASSERT_TRUE(readyAndOn(*slave));

    std::unique_ptr<CLined> const tester = this->tester("slave");
    ASSERT_TRUE(tester);
    CLined& probe = *tester;
    ASSERT_TRUE(probe.say("devices 2201"));
    ASSERT_TRUE(probe.waitFor("activate\t0x2201"));

    // Session 0x0103 of local's FBlock 0x0F (ring address 0x0100), StartAck
    // of the data source: connection 22.01.ABC operation 0 (a request to the
    // probe's FBlock), flag 0, mode 0 (transmission type 2), three blocks.
    std::string const request = "0F 00 3FE 8 0103000522010ABC00000000030000";
    ASSERT_TRUE(probe.say("sendmhp 1 0100 " + request));
    std::string const head = "mhp\t2\t0x0100\t0x2001\t0x22\t0x01\t0xABC\t0x0";
    // A block as the probe printed it, and as slave's NAL received it (its
    // lines are read as they come: a host blocks once its output is full).
    auto nextBlock = [&](std::string const& session, int n)
    {
        ASSERT_TRUE(slave->waitFor("netrx\t0x0100\t0x2001\t0x22\t")) << n;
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
    // Their transmission statuses came back to local: the acknowledgements.
    for (int statuses = 0; statuses < 3;)
    {
        std::string const line = local->next("netrx\t0x0101\t");
        ASSERT_FALSE(line.empty()) << statuses;
        statuses += line.find("\t0x22\t0x01\t0xABC\t0x0") != std::string::npos ? 1 : 0;
    }

    // The third acknowledgement ended the session and freed the connection:
    // a new session on it (0x0104, one block) is served, not refused as busy.
    ASSERT_TRUE(probe.say("sendmhp 1 0100 0F 00 3FE 8 0104000522010ABC00000000010000"));
    nextBlock("0104", 3);
    EXPECT_TRUE(fwtest::waitUntil([&] { return ringLines(sent).size() == 4; })) << ringLines(sent).size();
    // No error answer came back for either session.
    EXPECT_TRUE(ringLines({"from=local to=0101 fb=0F func=03FE op=9"}).empty());

    endHost(*local, "local");
    endHost(*slave, "slave");
}
