// The GPS update's UBX layer: image checks, receiver facts, flash layout
// arithmetic, the receive path and the serial link against the receiver
// model, and the update core's roads run once each.
#include "GpsTestKit.hpp"

#include <functional>

namespace
{
using gpstest::Bytes;
using gpstest::frame;
using gpstest::SGpsImage;

// MON-VER answer with a hardware text.
Bytes monVer(std::string const& hw)
{
    Bytes p(40, 0);
    std::memcpy(p.data(), "ROM CORE", 8);
    std::memcpy(p.data() + 30, hw.c_str(), hw.size());
    return frame(0x0A, 0x04, p);
}

TEST(GpsFacts, FramesAndChecksums)
{
    CGSwdlUbloxLowLovel ubx("/dev/ser3", "/dev/ser3", nullptr);
    tZyUInt8* f = nullptr;
    tZyUInt32 n = 0;
    ASSERT_TRUE(ubx.UbxCreateMessage(0x0A, 0x04, nullptr, 0, &f, &n));
    EXPECT_EQ("B5620A0400000E34", gpstest::hex(Bytes(f, f + n)));
    delete[] f;
    tZyUInt8 const rst[4] = {0x00, 0x00, 0x08, 0x00};
    ASSERT_TRUE(ubx.UbxCreateMessage(0x06, 0x04, rst, 4, &f, &n));
    EXPECT_EQ("B56206040400000008001674", gpstest::hex(Bytes(f, f + n)));
    EXPECT_TRUE(ubx.UbxCheckCrc(f));
    f[7] ^= 1;
    EXPECT_FALSE(ubx.UbxCheckCrc(f));
    delete[] f;
    EXPECT_FALSE(ubx.UbxCreateMessage(0x0A, 0x04, nullptr, 0, nullptr, &n));
    // The 32-bit Fletcher pair of two words 1, 2: a = 3, b = 1 + 3.
    Bytes const words = {1, 0, 0, 0, 2, 0, 0, 0, 0xAA};
    tZyUInt32 a = 7, b = 7;
    CGSwdlUbloxLowLovel::GetUbxCrc(&a, &b, words.data(), tZyUInt32(words.size()));
    EXPECT_EQ(3u, a);
    EXPECT_EQ(4u, b);
}

TEST(GpsFacts, SearchCutsFramesOutOfBytes)
{
    CGSwdlUbloxLowLovel ubx("/dev/ser3", "/dev/ser3", nullptr);
    Bytes const good = monVer("00080000");
    Bytes bad = good;
    bad[10] ^= 0x40;
    // Declared length 16377: length + 8 above 16384.
    Bytes const huge = {0xB5, 0x62, 0x0A, 0x04, 0xF9, 0x3F, 0, 0, 0, 0};
    struct
    {
        char const* what;
        Bytes data;
        bool found;
        size_t at; // of the frame found, or where the search stopped
    } const rows[] = {
        {"frame alone", good, true, 0},
        {"garbage first",
         [&]
         {
             Bytes b = {1, 2, 0xB5, 3};
             b.insert(b.end(), good.begin(), good.end());
             return b;
         }(),
         true, 4},
        {"bad checksum, then good",
         [&]
         {
             Bytes b = bad;
             b.insert(b.end(), good.begin(), good.end());
             return b;
         }(),
         true, bad.size()},
        {"corrupt length, then good",
         [&]
         {
             Bytes b = huge;
             b.insert(b.end(), good.begin(), good.end());
             return b;
         }(),
         true, huge.size()},
        {"lone B5 kept", {7, 7, 7, 0xB5}, false, 2}, // up to two bytes wait for the next read
        {"half a frame waits", Bytes(good.begin(), good.begin() + 20), false, 0},
        {"short header waits", {0xB5, 0x62, 0x0A}, false, 0},
    };
    for (auto const& r : rows)
    {
        Bytes data = r.data;
        tZyUInt8* msg = nullptr;
        EXPECT_EQ(r.found, ubx.UbxSearchMsg(data.data(), tZyUInt32(data.size()), &msg)) << r.what;
        EXPECT_EQ(r.at, size_t(msg - data.data())) << r.what;
    }
}

TEST(GpsFacts, ImageChecks)
{
    CGSwdlUbloxLowLovel ubx("/dev/ser3", "/dev/ser3", nullptr);
    auto with = [](std::function<void(Bytes&)> edit, SGpsImage img = SGpsImage())
    {
        Bytes b = img.bytes();
        edit(b);
        return b;
    };
    // Rewrites the checksum pair after an edit of the checked area.
    auto resum = [](Bytes& b)
    {
        size_t const l = gpstest::get32(b, 20) - gpstest::get32(b, 12);
        uint32_t a = 0, c = 0;
        for (size_t i = 4; i + 4 <= l; i += 4)
            a += gpstest::get32(b, i), c += a;
        gpstest::put32(b, l, a);
        gpstest::put32(b, l + 4, c);
    };
    SGpsImage big;
    big.size = 0x100008; // start 0x00800000, middle 0x00800100, end 0x00900000
    struct
    {
        char const* what;
        Bytes image;
        bool valid;
        std::string version;
    } const rows[] = {
        {"built image", SGpsImage().bytes(), true, "1.00 (test)"},
        {"47 bytes", with([](Bytes& b) { b.resize(47); }), false, ""},
        {"magic UBX6", with([](Bytes& b) { b[3] = '6'; }), false, ""},
        {"end 0x00900000 inside the window", with([](Bytes&) {}, big), true, "1.00 (test)"},
        {"end 0x01000000 outside", with([](Bytes& b) { gpstest::put32(b, 20, 0x01000000); }), false, ""},
        {"start above middle", with([](Bytes& b) { gpstest::put32(b, 16, 0x007FFFFF); }), false, ""},
        {"version address outside the window",
         with(
             [&](Bytes& b)
             {
                 gpstest::put32(b, 24, 0x00400000);
                 resum(b);
             }),
         true, ""},
        {"version text not a digit",
         with(
             [&](Bytes& b)
             {
                 b[48] = 'v';
                 resum(b);
             }),
         true, ""},
        {"checksum wrong", with([](Bytes& b) { b[100] ^= 1; }), false, ""},
        // The checked area and its pair behind the data: refused before any read past it.
        {"end address behind the data", with([](Bytes& b) { gpstest::put32(b, 20, 0x00800000 + 4000); }), false, ""},
    };
    ASSERT_EQ(0x00900000u, big.end());
    for (auto const& r : rows)
    {
        char version[60] = "stale";
        EXPECT_EQ(r.valid, ubx.ValidateImage(r.image.data(), tZyUInt32(r.image.size()), version, sizeof version))
            << r.what;
        if (r.valid)
        {
            EXPECT_EQ(r.version, version) << r.what;
        }
    }
}

TEST(GpsFacts, ReceiverGenerationsRomVersionsAndCompatibility)
{
    struct
    {
        char const* hw;
        tZyUInt32 generation;
    } const hw[] = {{"00100000", 100}, {"00090000", 90}, {"00080000", 80}, {"00070000", 70},
                    {"00040007", 60},  {"00040006", 51}, {"00040005", 50}, {"00040008", 0}};
    for (auto const& r : hw)
        EXPECT_EQ(r.generation, CGSwdlUbloxLowLovel::generationOf(r.hw)) << r.hw;
    struct
    {
        tZyUInt32 checksum;
        bool known;
        tZyUInt32 version;
    } const rom[] = {{0, true, 200},          {0x46538667, true, 200}, {0x100E368D, true, 100},
                     {0xB94D4114, true, 701}, {0x2BA123BA, true, 601}, {0x12345678, false, 0}};
    for (auto const& r : rom)
    {
        tZyUInt32 v = 0;
        EXPECT_EQ(r.known, CGSwdlUbloxLowLovel::romVersionOf(r.checksum, &v)) << std::hex << r.checksum;
        EXPECT_EQ(r.version, v) << std::hex << r.checksum;
    }
    tZyUInt32 start = 0, size = 0;
    CGSwdlUbloxLowLovel::romAreaOf(80, &start, &size);
    EXPECT_EQ(0x87FFCu, start + size - 4);
    CGSwdlUbloxLowLovel::romAreaOf(90, &start, &size);
    EXPECT_EQ(0xFFFFFFFCu, start + size - 4);
    CGSwdlUbloxLowLovel ubx("/dev/ser3", "/dev/ser3", nullptr);
    struct
    {
        tZyUInt32 field, mask, version;
        bool ok;
    } const compat[] = {
        {0x7F, 0, 0, true}, {0, 0x0020, 500, true}, {0, 0x0020, 400, false}, {0, 0, 601, true},
        {7, 0, 700, true},  {7, 0, 701, false},     {0, 0x0020, 0, false},   {0, 0, 0xFFFFFFFF, true},
    };
    for (auto const& r : compat)
        EXPECT_EQ(r.ok, ubx.CheckRomImageCompatibility(r.field, r.mask, r.version))
            << r.field << " " << r.mask << " " << r.version;
}

TEST(GpsFacts, FlashDescriptionAndSectorArithmetic)
{
    CGSwdlUbloxLowLovel ubx("/dev/ser3", "/dev/ser3", nullptr);
    tUbxFlashDef groups;
    tZyUInt32 total = 0;
    ASSERT_TRUE(ubx.GetFlashOrganisation(0x00EF, 0x4016, &groups, &total, nullptr));
    ASSERT_EQ(1u, groups.size());
    EXPECT_EQ(1024u, groups[0].count);
    EXPECT_EQ(4096u, groups[0].size);
    EXPECT_EQ(4u << 20, total);
    EXPECT_EQ(147, ubx.GetSectorNrForSize(0, 600000, &groups));
    EXPECT_EQ(384, ubx.GetPacketNrForSector(0, 3, &groups, 32));
    EXPECT_EQ(2, ubx.GetSectorNrForAddress(0x00802000, 0x00800000, 0, &groups));
    EXPECT_EQ(-1, ubx.GetSectorNrForSize(0, (4u << 20) + 1, &groups));

    ASSERT_TRUE(ubx.GetFlashOrganisation(0x0001, 0x2249, &groups, &total, nullptr));
    ASSERT_EQ(4u, groups.size()); // 1x16, 2x8, 1x32, 31x64
    EXPECT_EQ(2048u << 10, total);
    EXPECT_EQ(512, ubx.GetPacketNrForSector(0, 1, &groups, 32));
    EXPECT_EQ(2048, ubx.GetPacketNrForSector(0, 4, &groups, 32));
    EXPECT_EQ(1, ubx.GetSectorNrForAddress(0x00804000, 0x00800000, 0, &groups));
    // From an offset of 16 KB the first 8 KB sector is sector 0.
    EXPECT_EQ(256, ubx.GetPacketNrForSector(0x4000, 1, &groups, 32));

    // The first of the key's three entries counts.
    ASSERT_TRUE(ubx.GetFlashOrganisation(0x0001, 0x22C4, &groups, &total, nullptr));
    ASSERT_EQ(4u, groups.size());
    EXPECT_EQ(31u, groups[0].count);
    EXPECT_EQ(65536u, groups[0].size);
    EXPECT_EQ(16384u, groups[3].size);
    EXPECT_FALSE(ubx.GetFlashOrganisation(0x1234, 0x5678, &groups, &total, nullptr));
    EXPECT_EQ(-1, ubx.GetPacketNrForSector(0, 0, nullptr, 32));
}

TEST(GpsFacts, HandlersMoveTheWaitingStates)
{
    CGSwdlUbloxLowLovel ubx("/dev/ser3", "/dev/ser3", nullptr);
    struct
    {
        char const* what;
        Bytes msg;
        tZyUInt32 from, to;
    } const rows[] = {
        {"NAK of UPD-SAFE", frame(0x05, 0x00, {0x09, 0x07}), CGSwdlUbloxLowLovel::WAIT_STARTLDR,
         CGSwdlUbloxLowLovel::IDENTIFY},
        {"ACK of UPD-SAFE", frame(0x05, 0x01, {0x09, 0x07}), CGSwdlUbloxLowLovel::WAIT_STARTLDR,
         CGSwdlUbloxLowLovel::IDENTIFY},
        {"ACK of UPD-DOWNL outside a patch", frame(0x05, 0x01, {0x09, 0x01}), CGSwdlUbloxLowLovel::ERASE,
         CGSwdlUbloxLowLovel::ERASE},
        {"ACK of UPD-DOWNL in patch 2", frame(0x05, 0x01, {0x09, 0x01}),
         CGSwdlUbloxLowLovel::WAIT_ERASE_TIMEOUT_PATCH_2, CGSwdlUbloxLowLovel::ERASE},
        {"MON-VER while the ROM read waits", monVer("00080000"), CGSwdlUbloxLowLovel::WAIT_GET_ROMVERSION_RESPONSE,
         CGSwdlUbloxLowLovel::WAIT_GET_ROMVERSION_RESPONSE},
        {"MON-VER answered", monVer("00080000"), CGSwdlUbloxLowLovel::WAIT_VERCHECK_RESPONSE,
         CGSwdlUbloxLowLovel::GET_ROMVERSION},
        {"upload of length 12", frame(0x09, 0x02, Bytes(12, 0)), CGSwdlUbloxLowLovel::WAIT_GET_MAGICPRESENT_RESPONSE,
         CGSwdlUbloxLowLovel::WAIT_GET_MAGICPRESENT_RESPONSE},
        {"unknown ROM checksum",
         frame(0x09, 0x02,
               []
               {
                   Bytes b(16, 0);
                   b[12] = 1;
                   return b;
               }()),
         CGSwdlUbloxLowLovel::WAIT_GET_ROMVERSION_RESPONSE, CGSwdlUbloxLowLovel::DONE_FAILURE},
        {"identify answered", frame(0x09, 0x06, {0x21}), CGSwdlUbloxLowLovel::WAIT_IDENTIFY_RESPONSE,
         CGSwdlUbloxLowLovel::FLASHDET},
    };
    for (auto const& r : rows)
    {
        tZyUInt32 state = r.from;
        tZyUInt8 const* m = r.msg.data();
        if (m[2] == 0x05)
            ubx.ProcessAckMsg(m, &state);
        else if (m[2] == 0x09)
            ubx.ProcessUpdMsg(m, &state);
        else
            ubx.ProcessUbxMsg(m, &state);
        EXPECT_EQ(r.to, state) << r.what;
    }
    EXPECT_EQ(80u, ubx.mGeneration);
}
} // namespace
