// The MOST binary trace's frames on console 'B', read back from the
// multicore output file under the world's file root. Each case starts from
// the state of a process's start.
#include <most_bintrace/MOSTBinaryTrace.hpp>
#include <most_multicore/MultiCore.h>

#include <most/DSYSMOSTTypesUtil.hpp>

#include <plat/test/World.hpp>

#include <tapclient/ZyTraceHelper.hpp>
#include <tapclient/ZyTraceScopeManager.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

using plat::test::World;
using BtBytes = std::vector<unsigned char>;

namespace
{

class BinaryTrace : public ::testing::Test
{
protected:
    void SetUp() override
    {
        trcReset();
        mi_reset();
        world.enableSlog("local");
        world.enter("local");
        CZyTraceHelper::getInstance();
        CZyTraceScopeManager::getInstance()->setSilent(false);
        std::string const root = world.fsRoot("local");
        dir = root + MI_DEFAULT_ROOT;
        for (std::string const& d : {root, root + "/zysystem", dir, dir + "/navi"})
            mkdir(d.c_str(), 0755);
        std::ofstream(dir + "/navi/multi");
    }
    // Bit 0x08 of the two points: spy brings the level to 3, activate
    // keeps the frames going.
    static void setSwitch(bool spy, bool activate)
    {
        CZyTraceScopeManager* m = CZyTraceScopeManager::getInstance();
        unsigned char const media = ZyTraceMedia::TRACE_CLIENT | ZyTraceMedia::SYSLOG;
        m->configureScopesByName("sys_most_mss_MOSTBinarySpy_MOSTBinarySpy", spy ? 0x2A : 0x22, media);
        m->configureScopesByName("sys_most_mss_MOSTBinarySpy_MOSTBinarySpyActivate", activate ? 0x2A : 0x22, media);
    }
    // The data of every console-'B' record, time stamps of first segments
    // zeroed.
    std::vector<BtBytes> segments()
    {
        mi_flush();
        std::ifstream in(dir + "/navi/multi", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        std::string const bytes = s.str();
        std::vector<BtBytes> out;
        for (size_t i = 0; i + 2 <= bytes.size();)
        {
            size_t const n = static_cast<unsigned char>(bytes[i + 1]);
            BtBytes seg(bytes.begin() + long(i) + 2, bytes.begin() + long(i + 2 + n));
            EXPECT_EQ('B', bytes[i]);
            EXPECT_EQ(n, seg.empty() ? 0u : seg[0]) << "byte 0 is the segment's length";
            if (seg.size() >= 9 && seg[1] == '0')
                std::fill(seg.begin() + 5, seg.begin() + 9, 0);
            out.push_back(seg);
            i += 2 + n;
        }
        return out;
    }
    static DSYSMOSTTypes::MessageType message(unsigned payloadLength, unsigned char fill = 0)
    {
        DSYSMOSTTypes::MessageType m;
        m.transmissionType = static_cast<DSYSMOSTTypes::eTransmissionType>(0);
        m.transmissionInfo = DSYSMOSTTypes::TransmissionVariant(DSYSMOSTTypes::TRANSMISSION_TAG_RX_INFO, 5);
        m.targetAddress = 0x0101;
        m.sourceAddress = 0x1234;
        m.fblockID = 0x52;
        m.instanceID = 0x01;
        m.functionID = 0x123;
        m.opType = 0x0C;
        m.payload = CZyBuffer(payloadLength);
        for (unsigned i = 0; i < payloadLength; ++i)
            m.payload.getBuffer()[i] = static_cast<tZyUInt8>(fill != 0 ? fill : i);
        return m;
    }
    static BtBytes header(unsigned char length, unsigned traced)
    {
        return {length, '0',  0xFA, 0xDE, 0x20, 0,    0,    0,    0,    0x00, static_cast<unsigned char>(traced),
                0xAA,   0xBB, 0xCC, 0xDD, 0x01, 0x01, 0x12, 0x34, 0x52, 0x01, 0x01,
                0x23,   0x0C, 0x00, 0x46, 0,    0,    0,    0,    0x02, 0x00, 0x00,
                0x00,   0x00, 0x05};
    }
    static BtBytes counting(unsigned from, unsigned to)
    {
        BtBytes b;
        for (unsigned i = from; i < to; ++i)
            b.push_back(static_cast<unsigned char>(i));
        return b;
    }
    static BtBytes cat(BtBytes a, BtBytes const& b)
    {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
    static BtBytes entry(tZyUInt32 id, std::string const& name)
    {
        BtBytes b = {static_cast<unsigned char>(id >> 24), static_cast<unsigned char>(id >> 16),
                     static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id),
                     static_cast<unsigned char>(name.size())};
        b.insert(b.end(), name.begin(), name.end());
        return b;
    }
    static BtBytes listHeader(unsigned char length, unsigned total)
    {
        return {length,
                '0',
                0xFA,
                0xDE,
                0x10,
                0,
                0,
                0,
                0,
                static_cast<unsigned char>(total >> 8),
                static_cast<unsigned char>(total)};
    }

    World world;
    std::string dir;
};

TEST_F(BinaryTrace, MessageFramesAndTheLengthLimit)
{
    setSwitch(true, true);
    trcDumpMostMessageBinary(0xAABBCCDD, message(70), 2);
    std::vector<BtBytes> s = segments();
    ASSERT_EQ(2u, s.size());
    EXPECT_EQ(cat(header(102, 70), counting(0, 66)), s[0]);
    EXPECT_EQ(cat({6, '1'}, counting(66, 70)), s[1]);

    EXPECT_EQ(0xFFFF, trcGetMaxTraceMsgLen());
    trcSetMaxTraceMsgLen(10);
    EXPECT_EQ(10, trcGetMaxTraceMsgLen());
    trcDumpMostMessageBinary(0xAABBCCDD, message(70), 2);
    s = segments();
    ASSERT_EQ(3u, s.size());
    EXPECT_EQ(cat(header(46, 10), counting(0, 10)), s[2]) << "offset 24 keeps the full length";
}

TEST_F(BinaryTrace, ClientListFramesWithLongNamesCut)
{
    setSwitch(false, true);
    trcRegisterClientIdName(0x300, "tuner");
    trcRegisterClientIdName(0x1, "nav");
    trcRegisterClientIdName(0x20, "radio");
    trcRegisterClientIdName(0x20, "other");
    trcSendClientIDList();
    std::vector<BtBytes> s = segments();
    ASSERT_EQ(1u, s.size());
    EXPECT_EQ(cat(cat(cat(listHeader(39, 28), entry(0x1, "nav")), entry(0x20, "radio")), entry(0x300, "tuner")), s[0]);

    bool warned = false;
    for (auto const& r : world.slog("local"))
        warned = warned || r.text.find("MSS-Trc: trcRegisterClientIdName() could not insert new ClientId in Map!") !=
                               std::string::npos;
    EXPECT_TRUE(warned);

    for (tZyUInt32 id : {0x1u, 0x20u, 0x300u})
        trcDeregisterClientIdName(id);
    trcDeregisterClientIdName(0x99);
    trcRegisterClientIdName(0x7, std::string(300, 'n').c_str());
    trcSendClientIDList();
    s = segments();
    ASSERT_EQ(3u, s.size());
    EXPECT_EQ(listHeader(11, 100), s[1]) << "the entry does not fit behind the header";
    EXPECT_EQ(cat({102, '1'}, entry(0x7, std::string(95, 'n'))), s[2]);
}

TEST_F(BinaryTrace, SwitchedOffBuildsNothing)
{
    setSwitch(false, true);
    trcDumpMostMessageBinary(1, message(10), 2); // level 1 is below the caller's 2
    setSwitch(true, false);
    trcDumpMostMessageBinary(1, message(10), 2);
    trcSendClientIDList();
    setSwitch(false, true);
    trcDumpMostMessageBinary(1, message(10), 2); // off stays off without the spy bit
    EXPECT_TRUE(segments().empty());
    mi_statistics st;
    mi_getStatistics(&st);
    EXPECT_EQ(0u, st.blockBuffer_WriteCount);
    EXPECT_EQ(0u, st.noFreeBuffers);

    setSwitch(true, true);
    trcDumpMostMessageBinary(1, message(10), 2);
    EXPECT_EQ(1u, segments().size());
}

TEST_F(BinaryTrace, TwoThreadsNeverInterleaveSegments)
{
    setSwitch(true, true);
    auto dump = [](unsigned char fill)
    {
        DSYSMOSTTypes::MessageType const m = message(150, fill);
        for (int i = 0; i < 40; ++i)
            trcDumpMostMessageBinary(fill, m, 3);
    };
    std::thread a(dump, 0xA1), b(dump, 0xB2);
    a.join();
    b.join();
    std::vector<BtBytes> s = segments();
    ASSERT_EQ(160u, s.size());
    int perThread[2] = {0, 0};
    for (size_t i = 0; i < s.size(); i += 2)
    {
        ASSERT_EQ('0', s[i][1]) << i;
        unsigned char const fill = s[i][14];
        ASSERT_EQ(BtBytes(66, fill), BtBytes(s[i].begin() + 36, s[i].end()));
        ASSERT_EQ(cat({86, '1'}, BtBytes(84, fill)), s[i + 1]) << "segment " << i + 1;
        ++perThread[fill == 0xA1 ? 0 : 1];
    }
    EXPECT_EQ(40, perThread[0]);
    EXPECT_EQ(40, perThread[1]);
}

} // namespace
