// most-server-host --nal --netmgmt --master on node local of the simulated
// ring and --nal on slave: a probe on slave asks local's NetworkMaster FBlock
// for the central registry, and the answers cross the ring back to slave.
// There the dispatcher hands NetworkMaster reports to network management,
// not to the probe, so the test reads them from the ring's transaction log.
#include "RingHostTest.hpp"

#include <testkit/FrameworkTest.hpp>

#include <gtest/gtest.h>

using mosttools::CLined;

namespace
{
class MasterRing : public mosttools::RingHostTest
{
protected:
    // Whether the ring's log has a line with every one of the parts.
    bool ringLogged(std::vector<std::string> const& parts) { return !ringLines(parts).empty(); }
};
} // namespace

TEST_F(MasterRing, AProbeOnAnotherNodeGetsTheCentralRegistryOverTheRing)
{
    std::unique_ptr<CLined> local = host("local", {"--nal", "--netmgmt", "--master"});
    std::unique_ptr<CLined> slave = host("slave", {"--nal"});
    ASSERT_TRUE(readyAndOn(*local));
    ASSERT_TRUE(readyAndOn(*slave));

    std::unique_ptr<CLined> const tester = this->tester("slave");
    ASSERT_TRUE(tester);
    CLined& probe = *tester;

    // local (ring address 0x0100) serves FBlock 0x02 instance 0 through its
    // master device; the Get for everything is answered Status (12), the
    // one for FBlock 0x52 that nobody serves Error (15).
    ASSERT_TRUE(probe.say("send 0100 02 00 A01 1 FFFF"));
    EXPECT_TRUE(local->waitFor("netrx\t0x0101\t"));
    EXPECT_TRUE(fwtest::waitUntil(
        [&] {
            return ringLogged({"from=local to=0101 fb=02 func=0A01 op=12 ", "nodes=slave"});
        }));
    ASSERT_TRUE(probe.say("send 0100 02 00 A01 1 52FF"));
    EXPECT_TRUE(fwtest::waitUntil(
        [&] {
            return ringLogged({"from=local to=0101 fb=02 func=0A01 op=15 ", "nodes=slave"});
        }));

    endHost(*local, "local");
    endHost(*slave, "slave");
}
