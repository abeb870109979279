// Two real most processes on the simulated ring ("local" the master at
// position 0, "slave" at 0x0101), as scripts/run has them: a probe on the
// slave registers FBlock 0x22/0x01 before the master starts, while its scan
// waits for the slave, or after the scan; in each order the master's central
// registry gets it and a Get from local's probe is answered with its Status.
#include "MostWorld.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

using mosttools::CLined;
using mosttools::tabs;

namespace
{
enum class ESlaveOrder
{
    BeforeTheScan,
    DuringTheScan,
    AfterTheScan
};

struct SSlaveOrderCase
{
    char const* name;
    ESlaveOrder order;
};

SSlaveOrderCase const kSlaveOrderCases[] = {
    {"BeforeTheScan", ESlaveOrder::BeforeTheScan},
    {"DuringTheScan", ESlaveOrder::DuringTheScan},
    {"AfterTheScan", ESlaveOrder::AfterTheScan},
};

class MostSlaveFBlockOrder : public mostworld::MostWorld, public ::testing::WithParamInterface<SSlaveOrderCase>
{
protected:
    // The FBlock's server on the slave, registered with its client id.
    void serve()
    {
        mServer = probe("slave", "slave");
        EXPECT_TRUE(mosttools::autoStatusOn(*mServer));
        EXPECT_TRUE(mServer->say("devices 2201"));
    }
    bool ringLogged(std::vector<std::string> const& parts)
    {
        return fwtest::waitUntil([&] { return !mosttools::ringLines(*world, parts).empty(); }, mostworld::kWait);
    }

    std::unique_ptr<CLined> mServer;
};

// The case's name ends the test's name.
void PrintTo(SSlaveOrderCase const& c, std::ostream* os)
{
    *os << c.name;
}
} // namespace

TEST_P(MostSlaveFBlockOrder, TheSlavesFBlockIsRegisteredAndAnswersAGetFromTheMastersNode)
{
    twoNodeRing("local", "slave");
    ESlaveOrder const order = GetParam().order;
    std::unique_ptr<CLined> slave = most("slave", {"--devmode=slave"});
    if (order == ESlaveOrder::BeforeTheScan)
        serve();
    // While the slave is silent the master's scan waits for its FBlockIDs.
    if (order == ESlaveOrder::DuringTheScan)
    {
        ASSERT_EQ(0, mosttools::ringCtl("silent slave on"));
    }
    std::unique_ptr<CLined> master = most("local", {"--devmode=master"});
    if (order == ESlaveOrder::DuringTheScan)
    {
        EXPECT_TRUE(ringLogged({"drop ", "from=local to=0401 fb=01 func=0000 op=1 "}));
        serve();
        ASSERT_EQ(0, mosttools::ringCtl("silent slave off"));
    }
    EXPECT_TRUE(logged(*master, "MARKER MOST::NWM Configuration OK")) << slogText(*master);
    if (order == ESlaveOrder::AfterTheScan)
        serve();

    std::unique_ptr<CLined> sender = probe("local", "local");
    EXPECT_FALSE(sender->withParts("regattr", {"0x0101/0x2201"}).empty()) << slogText(*master);
    EXPECT_TRUE(sender->say("send 0x0101 0x22 0x01 0x200 1"));
    EXPECT_FALSE(mServer->withParts("msg", {"0x22\t0x01\t0x200\t0x1"}).empty()) << mServer->text();
    EXPECT_FALSE(sender->withParts(tabs({"msg", "0x0101"}), {"0x22\t0x01\t0x200\t0xC\t01"}).empty()) << sender->text();
}

INSTANTIATE_TEST_SUITE_P(Orders, MostSlaveFBlockOrder, ::testing::ValuesIn(kSlaveOrderCases));
