// Settings value containers: coding functions reading and writing their bits
// and bytes in a shared group, condition parameters, adjust symbols and the
// library's log lines.
#include <cfgvalues/SysetAdjustSymbol.hpp>
#include <cfgvalues/SysetCbCondParam.hpp>
#include <cfgvalues/SysetCbFunction.hpp>
#include <cfgvalues/SysetLog.hpp>

#include "ValuesTestBytes.hpp"

#include <corekit/ZyByteStream.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using NSyset::CSysetCbDatagroupImpl;
using NSyset::CSysetCbFunction;

namespace
{

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const TZyRefCountPointer<CSysetCbDatagroupImpl>& g)
{
    return fromCZyBuffer(g->getBuffer());
}

struct BitCase
{
    unsigned char mask;
    unsigned char byte;
    unsigned char reads;
    unsigned char set;
    unsigned char written;
};

} // namespace

TEST(SysetCbFunction, BitFieldsDecodeAndEncodeInsideTheirMask)
{
    const BitCase cases[] = {
        {0x0C, 0xF3, 0, 2, 0xFB}, // value 2 into 0xF3
        {0x0C, 0xF3, 0, 7, 0xFF}, // bits outside the mask are dropped
        {0x80, 0x80, 1, 0, 0x00}, // shift 7
        {0x01, 0xA7, 1, 0, 0xA6}, // shift 0
        {0xFF, 0xA7, 0xA7, 0x5A, 0x5A}, {0x30, 0xA7, 2, 1, 0x97},
    };
    for (const BitCase& c : cases)
    {
        TZyRefCountPointer<CSysetCbDatagroupImpl> g(
            new CSysetCbDatagroupImpl(0x3001, 3, toCZyBuffer({0x11, c.byte, 0x33})));
        CSysetCbFunction f(g.get(), 1, 1, c.mask, "F");
        unsigned char v = 0xEE;
        ASSERT_TRUE(f.getValue(v)) << int(c.mask);
        EXPECT_EQ(c.reads, v) << int(c.mask);
        ASSERT_TRUE(f.setValue(c.set)) << int(c.mask);
        EXPECT_EQ((Bytes{0x11, c.written, 0x33}), bytesOf(g)) << int(c.mask);
    }
    CSysetCbFunction f(nullptr, 0, 1, 0x30, "F");
    EXPECT_EQ(4, f.getShiftPos(0x30));
    EXPECT_EQ(0, f.getShiftPos(0));
    EXPECT_EQ(0, CSysetCbFunction(nullptr, 0, 1, 0, "F").getShiftPos(0x30)) << "own mask 0";
}

TEST(SysetCbFunction, LengthsFormsAndMissingGroups)
{
    TZyRefCountPointer<CSysetCbDatagroupImpl> g(new CSysetCbDatagroupImpl(0x3001, 6, toCZyBuffer({1, 2, 3, 4, 5, 6})));
    CSysetCbFunction run(g.get(), 2, 3, 0xFF, "RUN");
    CSysetCbFunction bit(g.get(), 0, 1, 0x01, "BIT");
    EXPECT_FALSE(run.setValue(static_cast<unsigned char>(1))) << "a byte into a 3-byte function";
    unsigned char v = 0;
    EXPECT_FALSE(run.getValue(v));
    CZyByteStream out;
    EXPECT_FALSE(bit.getValue(out)) << "a stream from a 1-byte function";
    ASSERT_TRUE(run.getValue(out));
    EXPECT_EQ((Bytes{3, 4, 5}), Bytes(out.getData(), out.getData() + out.getLength()));

    const CZyBuffer before = g->getBuffer();
    CZyByteStream longer;
    const uint8_t four[] = {9, 9, 9, 9};
    longer.doWrite(four, 4);
    EXPECT_FALSE(run.setValue(longer)) << "more unread bytes than the length";
    CZyByteStream three;
    three.doWrite(four, 3);
    ASSERT_TRUE(run.setValue(three));
    EXPECT_EQ((Bytes{1, 2, 9, 9, 9, 6}), bytesOf(g));
    EXPECT_EQ((Bytes{1, 2, 3, 4, 5, 6}), Bytes(before.getData(), before.getData() + 6))
        << "holders of the old buffer keep the old bytes";

    CSysetCbFunction outside(g.get(), 5, 2, 0xFF, "OUT");
    CZyByteStream two;
    two.doWrite(four, 2);
    EXPECT_FALSE(outside.setValue(two)) << "past the group's units";
    CSysetCbFunction orphan(nullptr, 0, 1, 0xFF, "ORPHAN");
    EXPECT_FALSE(orphan.setValue(static_cast<unsigned char>(1)));
    EXPECT_FALSE(orphan.getValue(v));
    EXPECT_FALSE(orphan.getValueAtPos(0, v));
}

TEST(SysetCbFunction, AWriteBeyondAShortBufferKeepsTheBytesTheGroupHolds)
{
    TZyRefCountPointer<CSysetCbDatagroupImpl> g(new CSysetCbDatagroupImpl(0x3001, 6, toCZyBuffer({7, 8})));
    CSysetCbFunction f(g.get(), 4, 1, 0xFF, "F");
    ASSERT_TRUE(f.setValue(static_cast<unsigned char>(0x44)));
    EXPECT_EQ((Bytes{7, 8, 0, 0, 0x44, 0}), bytesOf(g));
}

TEST(SysetCbFunction, CopiesShareTheirGroup)
{
    TZyRefCountPointer<CSysetCbDatagroupImpl> g(new CSysetCbDatagroupImpl(0x3001, 2, toCZyBuffer({0, 0})));
    CSysetCbFunction a(g.get(), 1, 1, 0x0C, "A");
    CSysetCbFunction b(a);
    CSysetCbFunction c(nullptr, 0, 1, 0xFF, "C");
    c = a;
    EXPECT_EQ(4u, g->getReferenceCount());
    ASSERT_TRUE(a.setValue(static_cast<unsigned char>(3)));
    unsigned char v = 0;
    ASSERT_TRUE(b.getValue(v));
    EXPECT_EQ(3, v);
    ASSERT_TRUE(c.getValue(v));
    EXPECT_EQ(3, v);
    EXPECT_STREQ("A", c.getName());
    EXPECT_EQ(0x3001u, c.getParent()->getAddress());
}

namespace
{
struct CondParam : NSyset::CSysetCbCondParam
{
    using CSysetCbCondParam::CSysetCbCondParam;
    bool isValid() const override { return getLength() <= getMaxSize(); }
};
} // namespace

TEST(SysetCbCondParam, CopiesTakeTheMaxSizeAndTheBytes)
{
    CondParam p(16);
    const uint8_t bytes[] = {1, 2, 3};
    p.doWrite(bytes, 3);
    CondParam q(p);
    EXPECT_EQ(16u, q.getMaxSize());
    ASSERT_EQ(3u, q.getLength());
    EXPECT_EQ(3, q.getData()[2]);
    CondParam r(4);
    r = p;
    EXPECT_EQ(16u, r.getMaxSize());
    EXPECT_EQ(3u, r.getLength());
    EXPECT_TRUE(r.isValid());
}

TEST(SysetAdjustSymbol, ConstructorsSetTheirFields)
{
    static const unsigned char a[] = "a", b[] = "b", c[] = "c";
    NSyset::CSysetAdjustSymbol full(1, 2, a, b, c, toCZyBuffer({5}));
    EXPECT_EQ(1u, full.getFirstNumber());
    EXPECT_EQ(2u, full.getSecondNumber());
    EXPECT_EQ(b, full.getString(1));
    EXPECT_EQ(1u, full.getValue().getSize());
    NSyset::CSysetAdjustSymbol one(7, toCZyBuffer({}));
    EXPECT_EQ(7u, one.getFirstNumber());
    EXPECT_EQ(7u, one.getSecondNumber());
    EXPECT_EQ(nullptr, one.getString(0));
}

TEST(SysetLog, LinesNameTheProgramAndTheirSeverity)
{
    plat::test::World w;
    w.enableSlog("local");
    w.enter();
    NSyset::CSysetLog::logInfo("i %d", 1);
    NSyset::CSysetLog::logWarning("w");
    NSyset::CSysetLog::logExpectedError("e");
    NSyset::CSysetLog::logUnexpectedError("u");
    NSyset::CSysetLog::logCriticalError("100%% %s", "c");
    const auto recs = w.slog("local");
    ASSERT_EQ(5u, recs.size());
    const int severities[] = {5, 4, 3, 2, 1};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(severities[i], recs[i].severity) << i;
    EXPECT_NE(std::string::npos, recs[0].text.find(" : i 1")) << recs[0].text;
    EXPECT_NE(std::string::npos, recs[4].text.find(" : 100% c")) << recs[4].text;
}
