// Frame layout on the PC-tool link and the receiver's resynchronisation.
#include "CaptureStream.hpp"

#include <tapserver/ZyTracePackager.hpp>

#include <corekit/ZyCRC.hpp>
#include <gtest/gtest.h>

namespace
{
struct Collect : CZyTracePackager::IZyCallback
{
    void operator()(const CZyTraceMessageData& m) override
    {
        Frame f{m.getKind(), m.body().getValue(), {}};
        f.body.assign(m.body().getBody(), m.body().getBody() + m.getBodyLength());
        frames.push_back(f);
    }
    std::vector<Frame> frames;
};

std::vector<uint8_t> written(const CZyTraceMessageData& m)
{
    Collect none;
    CZyTracePackager packager(none);
    CaptureStream out;
    packager.setInputStream(out);
    packager.writePacket(m);
    return out.written();
}
} // namespace

TEST(TracePackager, CrcKindZeroCheckValue)
{
    CZyCRC crc(CZyCRC::CRC16_CCITT);
    crc.addBytes(reinterpret_cast<const unsigned char*>("123456789"), 9);
    EXPECT_EQ(0x29B1u, crc.getCRC());
}

TEST(TracePackager, WrittenFrames)
{
    struct Case
    {
        const char* name;
        uint8_t kind;
        uint8_t value;
        std::vector<uint8_t> body;
        std::vector<uint8_t> frame;
    };
    std::vector<uint8_t> twenty(20);
    for (int i = 0; i < 20; ++i)
    {
        twenty[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    }
    std::vector<uint8_t> textFrame = {0x80, 0x00, 0x18, 0x11, 0x40, 0x14, 0x00};
    textFrame.insert(textFrame.end(), twenty.begin(), twenty.end());
    textFrame.push_back(0xEF);
    textFrame.push_back(0xC9);
    const Case cases[] = {
        {"registration",
         22,
         0,
         {0x2a, 0, 0, 0, 0, 0},
         {0x80, 0x00, 0x0A, 0x16, 0x00, 0x06, 0x00, 0x2a, 0, 0, 0, 0, 0, 0x35, 0xD1}},
        {"empty body", 19, 7, {}, {0x80, 0x00, 0x04, 0x13, 0x07, 0x00, 0x00, 0x81, 0x2B}},
        {"text of 20 bytes", 17, 0x40, twenty, textFrame},
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> got = written(record(c.kind, c.value, c.body));
        EXPECT_EQ(c.frame, got) << c.name;
    }
    EXPECT_EQ(29u, textFrame.size());
}

TEST(TracePackager, NothingIsWrittenToTheNullStream)
{
    Collect none;
    CZyTracePackager packager(none);
    packager.writePacket(record(17, 0x40, {1, 2, 3}));
    EXPECT_FALSE(packager.hasRealStream());
}

TEST(TracePackager, ReceiverDropsBadFramesAndResynchronises)
{
    // A good frame: kind 3 (ping), value 0, token 0x2a.
    const std::vector<uint8_t> good = {0x80, 0x00, 0x08, 0x03, 0x00, 0x04, 0x00, 0x2a, 0x00, 0x00, 0x00, 0xA0, 0x0F};
    std::vector<uint8_t> badCrc = good;
    badCrc[12] ^= 0x01;
    auto join = [](std::vector<std::vector<uint8_t>> parts)
    {
        std::vector<uint8_t> all;
        for (auto& p : parts)
        {
            all.insert(all.end(), p.begin(), p.end());
        }
        return all;
    };
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t delivered;
    };
    const Case cases[] = {
        {"one frame", good, 1},
        {"noise before", join({{0x00, 0x13, 0x7f}, good}), 1},
        {"length below 4", join({{0x80, 0x00, 0x03}, good}), 1},
        {"length above 8192", join({{0x80, 0x20, 0x01}, good}), 1},
        {"bad crc then good", join({badCrc, good}), 1},
        {"two frames", join({good, good}), 2},
        {"truncated", std::vector<uint8_t>(good.begin(), good.begin() + 9), 0},
    };
    for (const Case& c : cases)
    {
        for (bool pieces : {false, true})
        {
            Collect got;
            CZyTracePackager packager(got, 0);
            CaptureStream in;
            packager.setInputStream(in);
            if (pieces)
            {
                // One byte at a time, a step after each.
                for (uint8_t b : c.bytes)
                {
                    in.feed({b});
                    for (int i = 0; i < 3; ++i)
                    {
                        packager.readPacket();
                    }
                }
            }
            else
            {
                in.feed(c.bytes);
            }
            for (size_t i = 0; i < c.bytes.size() * 2 + 8; ++i)
            {
                packager.readPacket();
            }
            ASSERT_EQ(c.delivered, got.frames.size()) << c.name << (pieces ? " (bytewise)" : "");
            for (const Frame& f : got.frames)
            {
                EXPECT_EQ(3, f.kind) << c.name;
                EXPECT_EQ(0, f.value) << c.name;
                EXPECT_EQ((std::vector<uint8_t>{0x2a, 0, 0, 0}), f.body) << c.name;
            }
        }
    }
}
