// Live capture: the stream on one end of a veth pair in network namespaces
// of the test's own, avtp-send on the other. Needs root.
#include "NetcamFixture.hpp"

#include <netcam/AVTPStreamPcap.hpp>

#include <someip/test/NetLab.hpp>

namespace
{
using netcam::test::Bytes;
using netcam::test::NetcamTest;

// Sends a generated stream over a virtual link and checks that the capture side rebuilds each
// picture byte for byte and in order. The capture is opened in host 1 before the sender is started
// in host 2, so the first packets are not missed. A second test covers an adapter that does not
// exist.
class LiveCaptureTest : public NetcamTest
{
};

TEST_F(LiveCaptureTest, PicturesInOrder)
{
    if (!netcam::test::haveEncoder())
        GTEST_SKIP() << "libavcodec has no libx264 encoder";
    SomeIP::test::NetLab lab(2);
    if (!lab.error().empty())
        GTEST_SKIP() << lab.error();
    const std::vector<Bytes> units = netcam::test::encodeNumberedStream(160, 120, 12, 6);
    ASSERT_EQ(units.size(), 12u);
    std::vector<netcam::test::Picture> pictures;
    for (const Bytes& u : units)
        for (auto& p : netcam::test::splitPictures(u.data(), u.size()))
            pictures.push_back(p);
    ASSERT_EQ(pictures.size(), units.size());
    const std::string stream = writeStream("live.264", pictures);

    CAVTPStreamPcap s;
    {
        // Only the opening needs to happen inside the namespace; the block ends before the frames
        // are read.
        SomeIP::test::NetLab::Inside in(lab, 1);
        ASSERT_TRUE(in.ok());
        ASSERT_EQ(s.init("eth0", 256, 0), 0);
    }
    auto sender = world.spawn("local", lab.wrap(2, {plat::test::World::binary("avtp-send"), "--interface", "eth0",
                                                    "--fps", "50", "--", stream}));
    std::vector<Bytes> got;
    bool senderDone = false;
    while (got.size() < pictures.size())
    {
        uint8_t* data = nullptr;
        int n = s.getFrame(&data);
        ASSERT_GE(n, 0);
        if (n > 0)
        {
            // Copied at once, so the later comparison does not depend on what the stream does with
            // its buffer.
            got.emplace_back(data, data + n);
            continue;
        }
        // A 300 ms deadline passed: after the sender's end, nothing more comes.
        if (senderDone)
            break;
        // Looked at only after an empty wait, and it ends the loop only at the next empty one.
        // Pictures still under way when the sender exits are therefore collected.
        senderDone = !sender->running();
    }
    EXPECT_EQ(sender->wait(), 0);
    ASSERT_EQ(got.size(), pictures.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], netcam::test::annexB(pictures[i])) << i;
    s.release();
}

TEST_F(LiveCaptureTest, UnknownInterfaceListsTheAdapters)
{
    CAVTPStreamPcap s;
    EXPECT_EQ(s.init("nosuch0", 256, 0), ENODEV);
    EXPECT_TRUE(logged("CAVTPStreamPcap::init: Unable to open the adapter. nosuch0 is not supported"));
    // Either outcome of listing the adapters is accepted, since it depends on the machine.
    EXPECT_TRUE(logged("dev-netcam: 01: ") || logged("showInterfaceList: Error in pcap_findalldevs"));
    uint8_t* data = nullptr;
    EXPECT_EQ(s.getFrame(&data), -1);
}

} // namespace
