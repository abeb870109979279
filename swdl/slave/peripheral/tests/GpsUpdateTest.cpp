// The GPS update against the receiver model: the frames on the wire, the
// roads through the update core and the job's results.
#include "GpsTestKit.hpp"

namespace
{
using gpstest::Bytes;
using gpstest::frame;
using gpstest::GpsLayerTest;
using gpstest::GpsTest;
using gpstest::SGpsImage;

Bytes le(uint32_t v)
{
    return periph::le(v, 4);
}

Bytes cat(std::vector<Bytes> const& parts)
{
    Bytes b;
    for (auto const& p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

// The image's bytes [from, from + n).
Bytes part(Bytes const& image, size_t from, size_t n)
{
    return Bytes(image.begin() + long(from), image.begin() + long(from + n));
}

TEST_F(GpsTest, FullUpdateThenCompareOnlyThenForced)
{
    ASSERT_NO_FATAL_FAILURE(startBoard());
    SGpsImage const img; // 1000 bytes: 32 packets, the last of 8 bytes
    Bytes const image = img.bytes();
    swdljobtest::CRecordingStream* o = object(img.text(), {{"Tag", "GPS_FLASH"}, {"JEDEC", "00EF4016"}});
    EXPECT_EQ(0, run(o, "GPS_FLASH", 120000));

    // The start: autobaud (CFG-PRT for 115200 written out), the version
    // poll, the ROM checksum word of generation 8 at 0x87FFC.
    EXPECT_TRUE(inOrder({
        "line-w /dev/sysregs/GpsReset value=01",
        "line-w /dev/sysregs/GpsReset value=00",
        "ubx-in /dev/ser3 data=B5620600140001000000C008000000C201000100010000000000A842",
        "ubx-in /dev/ser3 data=B56206040400000008001674",
        "ubx-in /dev/ser3 data=B5620A0400000E34",
        "ubx-in /dev/ser3 data=B56209020C00FC7F080004000000000000009E0B",
    }));
    // Erase of sector 0, packet 0 from image offset 4 to base + 4, the last
    // packet's 8 bytes, the verify of offsets 4..992, the magic word last,
    // the reboot.
    uint32_t const base = 0x00800000;
    EXPECT_TRUE(inOrder({
        in(frame(0x09, 0x0B, le(base))),
        in(frame(0x09, 0x0C, cat({le(base + 4), le(28), part(image, 4, 28)}))),
        in(frame(0x09, 0x0C, cat({le(base + 31 * 32), le(8), part(image, 31 * 32, 8)}))),
        in(frame(0x09, 0x0D, cat({le(base + 4), le(992 - 4)}))),
        out(frame(0x09, 0x0D, cat({le(base + 4), {1}}))),
        in(frame(0x09, 0x0C, cat({le(base), le(4), part(image, 0, 4)}))),
        in(frame(0x09, 0x0E, {})),
    }));
    EXPECT_EQ(1u, count("ubx-in /dev/ser3 data=B562090B"));
    EXPECT_EQ(33u, count("ubx-in /dev/ser3 data=B562090C"));
    EXPECT_EQ(image, flash(0, image.size()));
    EXPECT_NE(std::string::npos, status().find("firmware 1.00 (test) magic ok, booted")) << status();
    std::vector<int> const percents = o->percents();
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(100, percents.back());

    // The flash holds the image: the checksum compare only.
    size_t const before = texts().size();
    EXPECT_EQ(0, runJob(img));
    std::vector<std::string> const all = texts();
    std::vector<std::string> const second(all.begin() + long(before), all.end());
    size_t erases = 0, writes = 0, compares = 0;
    for (auto const& t : second)
    {
        erases += t.rfind("ubx-in /dev/ser3 data=B562090B", 0) == 0;
        writes += t.rfind("ubx-in /dev/ser3 data=B562090C", 0) == 0;
        compares += t.rfind("ubx-in /dev/ser3 data=B562090D1000", 0) == 0;
    }
    EXPECT_EQ(0u, erases);
    EXPECT_EQ(0u, writes);
    EXPECT_EQ(1u, compares);
    if (HasFailure())
        for (auto const& t : second)
            if (t.rfind("ser-", 0) != 0)
                printf("%s\n", t.c_str());

    // "Args" "force": the full update again.
    EXPECT_EQ(0, runJob(img, {{"Args", "force"}}));
    EXPECT_EQ(2u, count("ubx-in /dev/ser3 data=B562090B"));
}
} // namespace
