// The device scanner's scan, answer checks and Configuration statuses.
#include "ScannerRig.hpp"

namespace
{
class DeviceScanner : public CScannerRig
{
};

TEST_F(DeviceScanner, ASingleNodeRingIsOkAtOnceWithNoRequest)
{
    start();
    nal(GNalTypes::EVENT_NetOn, {1, 0, 60});
    nal(GNalTypes::EVENT_MprChanged, {1, 0});
    ASSERT_TRUE(mOwner.take("0000 02.00.A00.C 01"));
    EXPECT_TRUE(mOwner.sent().empty());
    EXPECT_EQ(CGDeviceScanner::STATE_COMPLETELY_VALIDATED, state());
}

TEST_F(DeviceScanner, AnswersBecomeTheCentralRegistryAndChangesAreAnnounced)
{
    start();
    scannedThree();
    EXPECT_TRUE(registered(0x0101, 0x5201));
    EXPECT_TRUE(registered(0x0102, 0x3101));
    in([&] { EXPECT_TRUE(mScanner->isConfigurationValid()); });
    // A new FBlock on 0x0101: NewExt with its device; a withdrawn one: Invalid.
    in([&] { mScanner->restartDeviceTimer(0x0101); });
    ASSERT_TRUE(mOwner.take(get(1)));
    answer(1, 0x0101, {0x52, 0x01, 0x22, 0x01});
    ASSERT_TRUE(mOwner.take("03C8 02.00.A00.C 0401012201"));
    in([&] { mScanner->restartDeviceTimer(0x0101); });
    ASSERT_TRUE(mOwner.take(get(1)));
    answer(1, 0x0101, {0x22, 0x01});
    ASSERT_TRUE(mOwner.take("03C8 02.00.A00.C 025201"));
    EXPECT_FALSE(registered(0x0101, 0x5201));
    // NetOn while on: only the boundary; one without it keeps the old one.
    nal(GNalTypes::EVENT_NetOn, {3, 0, 40});
    nal(GNalTypes::EVENT_NetOn, {3, 0});
    in([&] { EXPECT_EQ(40, mScanner->getBoundary()); });
    EXPECT_EQ(CGDeviceScanner::STATE_COMPLETELY_VALIDATED, state());
}

// New and NewExt go in parts of the maximum payload: 9 bytes hold 4 New
// entries (variant 0) or 2 NewExt ones, 45 bytes 11 NewExt ones.
TEST_F(DeviceScanner, NewInPartsOfNineBytesInVariantZero)
{
    mConfig.extended = false;
    mOwner.capability6 = 1; // counts in variant 1 only
    start();
    scannedThree();
    in([&] { EXPECT_EQ(9, mScanner->getMaxPayload()); });
    in([&] { mScanner->restartDeviceTimer(0x0101); });
    ASSERT_TRUE(mOwner.take(get(1)));
    answer(1, 0x0101, {0x52, 0x01, 0x10, 0x01, 0x10, 0x02, 0x10, 0x03, 0x10, 0x04, 0x10, 0x05});
    ASSERT_TRUE(mOwner.take("03C8 02.00.A00.C 031001100210031004"));
    ASSERT_TRUE(mOwner.take("03C8 02.00.A00.C 031005"));
}

TEST_F(DeviceScanner, NewExtPartsOfNineAndFortyFiveBytes)
{
    for (tZyUInt32 capability : {0u, 1u})
    {
        SCOPED_TRACE(capability);
        mOwner.capability6 = capability;
        start();
        scannedThree();
        std::vector<tZyUInt8> keys = {0x52, 0x01};
        std::string all;
        for (tZyUInt8 i = 1; i <= 12; ++i)
        {
            keys.push_back(0x10);
            keys.push_back(i);
            char b[16];
            snprintf(b, sizeof b, "010110%02X", i);
            all += b;
        }
        in([&] { mScanner->restartDeviceTimer(0x0101); });
        ASSERT_TRUE(mOwner.take(get(1)));
        answer(1, 0x0101, keys);
        size_t const perPart = capability != 0 ? 11 : 2;
        for (size_t at = 0; at < all.size(); at += perPart * 8)
        {
            ASSERT_TRUE(mOwner.take("03C8 02.00.A00.C 04" + all.substr(at, perPart * 8))) << at;
        }
        in(
            [&]
            {
                mScanner.reset();
                mRegistry.reset();
            });
    }
}

TEST_F(DeviceScanner, AnErrorWithCodeSevenNeverDeregisters)
{
    start();
    scannedThree();
    in([&] { mScanner->restartDeviceTimer(0x0102); });
    ASSERT_TRUE(mOwner.take(get(2)));
    netBlock(0x0102, 2, 0xF, {0x07, 0x00, 0x00});
    EXPECT_TRUE(registered(0x0102, 0x3101));
    netBlock(0x0102, 2, 0xF, {0x01});
    ASSERT_TRUE(mOwner.take("03C8 02.00.A00.C 023101"));
    EXPECT_FALSE(registered(0x0102, 0x3101));
}

TEST_F(DeviceScanner, AnOddLengthAnswerIsAnEmptyList)
{
    start();
    ring(3);
    answer(1, 0x0101, {0x52, 0x01, 0x22});
    answer(2, 0x0102, {0x31, 0x01});
    ASSERT_TRUE(mOwner.take("03C8 02.00.A00.C 01"));
    EXPECT_FALSE(registered(0x0101, 0x5201));
    EXPECT_TRUE(registered(0x0102, 0x3101));
}

// An answer from position 5 of a ring of 4 is only traced, unless position
// 22 makes it a conflict.
TEST_F(DeviceScanner, AnImpossiblePositionIsAConflictOnlyWithPosition22)
{
    for (tZyUInt32 pos22 : {0u, 1u})
    {
        SCOPED_TRACE(pos22);
        mConfig.pos22 = pos22;
        start();
        ring(4);
        netBlock(0x0105, 5, 0xC, {0x52, 0x01}, 0,
                 pos22 != 0 ? CGDeviceScanner::STATE_CONFLICT : CGDeviceScanner::STATE_ON);
        if (pos22 != 0)
        {
            ASSERT_TRUE(mOwner.take("03C8 02.00.A00.C 00"));
        }
        in(
            [&]
            {
                mScanner.reset();
                mRegistry.reset();
            });
    }
}

// Two positions with one address: NotOK and a new scan each time; after
// three the address is ignored and the scan completes without it.
TEST_F(DeviceScanner, ADuplicateAddressIsIgnoredAfterThreeConflicts)
{
    start();
    ring(3);
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        answer(1, 0x0111, {0x52, 0x01});
        answer(2, 0x0111, {0x31, 0x01});
        ASSERT_TRUE(mOwner.take("03C8 02.00.A00.C 00"));
        if (round < 2)
        {
            ASSERT_TRUE(mOwner.take(get(2)));
        }
    }
    in([&] { EXPECT_TRUE(mScanner->isDeviceIgnored(0x0111)); });
    // Both positions reached the limit: no request, and the scan completes.
    std::vector<std::string> before;
    ASSERT_TRUE(mOwner.take("03C8 02.00.A00.C 01", &before));
    EXPECT_TRUE(before.empty()) << before[0];
}

TEST_F(DeviceScanner, AChangedAddressWaitsThenNotOkThenScansAgain)
{
    start();
    scannedThree();
    in([&] { mScanner->restartDeviceTimer(0x0101); });
    ASSERT_TRUE(mOwner.take(get(1)));
    netBlock(0, 1, 0x1, {}, 4);
    netBlock(0x0121, 1, 0xC, {0x52, 0x01}, 0, CGDeviceScanner::STATE_WAITFORCONFLICT);
    ASSERT_TRUE(mOwner.take("03C8 02.00.A00.C 00"));
    ASSERT_TRUE(mOwner.take(get(1)));
    ASSERT_TRUE(mOwner.take(get(2)));
}

TEST_F(DeviceScanner, AnEmptyListAfterOwnConfigInvalidStartsAFullScan)
{
    mConfig.pos19 = true;
    start();
    scannedThree();
    in([&] { mScanner->restartDeviceTimer(0x0101); });
    ASSERT_TRUE(mOwner.take(get(1)));
    answer(1, 0x0101, {});
    // After the rescan delay every position is asked again.
    ASSERT_TRUE(mOwner.take(get(1)));
    ASSERT_TRUE(mOwner.take(get(2)));
}
} // namespace
