#include <zydrv/ZyDrv.h>

#include <gtest/gtest.h>

#include <cstring>

namespace
{

template <class R> void setByte(R& r, size_t at, uint8_t v)
{
    reinterpret_cast<uint8_t*>(&r)[at] = v;
}

template <class R> bool allZero(const R& r)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&r);
    for (size_t i = 0; i < sizeof(R); ++i)
        if (p[i])
            return false;
    return true;
}

// Garbage first, so the constructor's zeroing is what is seen.
template <class R> void expectZeroInitialised()
{
    alignas(R) unsigned char buf[sizeof(R)];
    std::memset(buf, 0xA5, sizeof(buf));
    R* r = new (buf) R();
    EXPECT_TRUE(allZero(*r));
    r->~R();
}

} // namespace

TEST(ZyDrvRecords, ZeroInitialisationClearsEveryByte)
{
    expectZeroInitialised<ZyDrvLoaderInfo>();
    expectZeroInitialised<ZyDrvDriveInfo>();
    expectZeroInitialised<ZyDrvDriveInfoExtended>();
    expectZeroInitialised<ZyDrvLaserOnTime>();
}

TEST(ZyDrvRecords, ExtendedDriveInfoComparesEveryFieldButTheReservedByte)
{
    ZyDrvDriveInfoExtended a;
    std::strcpy(a.vendorId, "ZYDRIVE");
    a.driveClass = 2;
    ZyDrvDriveInfoExtended b(a);
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a == a);
    for (size_t at : {0u, 192u, 196u, 200u, 204u, 226u, 376u, 406u, 408u, 411u})
    {
        ZyDrvDriveInfoExtended c(a);
        setByte(c, at, uint8_t(~reinterpret_cast<const uint8_t*>(&a)[at]));
        EXPECT_TRUE(c != a) << at;
    }
    ZyDrvDriveInfoExtended d(a);
    setByte(d, 407, 9);
    EXPECT_TRUE(d == a);
}

TEST(ZyDrvRecords, LoaderInfoIgnoresItsReservedBytes)
{
    ZyDrvLoaderInfo a;
    a.doorStatus = ZYDRV_DOOR_STATUS_OPEN;
    a.changeMask = ZYDRV_CHANGED_DOOR_STATUS;
    for (size_t at : {14u, 15u, 265u, 267u})
    {
        ZyDrvLoaderInfo b(a);
        setByte(b, at, 0x5A);
        EXPECT_TRUE(b == a) << at;
    }
    for (size_t at : {0u, 12u, 13u, 16u, 56u, 60u, 247u, 252u, 260u, 264u})
    {
        ZyDrvLoaderInfo b(a);
        setByte(b, at, 0x5A);
        EXPECT_TRUE(b != a) << at;
    }
    ZyDrvLoaderInfo c;
    c = a;
    EXPECT_EQ(std::memcmp(&c, &a, sizeof(a)), 0);
}

TEST(ZyDrvRecords, LaserOnTimeComparesAllSixValues)
{
    ZyDrvLaserOnTime a;
    a.cumulated_laser_on_time_in_min = 7;
    ZyDrvLaserOnTime b(a);
    EXPECT_TRUE(a == b);
    b.BD_LP_laser_on_time_in_min = 1;
    EXPECT_TRUE(a != b);
}
