// The loader-control events carry the drive records as their bytes.
#include <interfaces/SPLoaderControlEvents.hpp>

#include <corekit/ZyByteStream.hpp>

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// The request event is built from this pair of addresses and the response event from kTarget,
// which repeats the proxy address (3, 1).
CZyServiceProxyInfo const kInfo(CZyProxyAddress(3, 1), CZyComponentAddress(4, 2));
CZyProxyAddress const kTarget(3, 1);

// The record's bytes end the stream, as they are in memory.
template <class T> bool endsWithImage(CZyByteStream const& s, T const& value)
{
    // The length test has to come first: for a stream shorter than the record, the subtraction
    // would put the pointer outside the data.
    return s.getLength() >= sizeof(T) && std::memcmp(s.getData() + s.getLength() - sizeof(T), &value, sizeof(T)) == 0;
}
} // namespace

TEST(LoaderControlEvents, AttributeRecordsTravelAsTheirBytes)
{
    CSPLoaderControlResponseEvent info(kTarget, ZyServices::RESULT_DATA_OK, SPLoaderControl::UPD_ID_LoaderInfo);
    // The update id and size are set by hand and must match the member filled below, here
    // mLoaderInfo.
    info.mRecord.mUpdateId = SPLoaderControl::UPD_ID_LoaderInfo;
    info.mRecord.mSize = CSPLoaderControlResponse::payloadSize(SPLoaderControl::UPD_ID_LoaderInfo);
    ZyDrvLoaderInfo& value = info.mRecord.mLoaderInfo.LoaderInfo;
    // Four different bytes, so a changed byte order would break the comparison. The byte set at
    // index 187 checks a place deep inside the array as well.
    value.doorStatus = 0x01020304u;
    value.bcaCode[187] = 0xA5u;
    value.changeMask = ZYDRV_CHANGED_DOOR_STATUS;
    CZyByteStream s;
    SPLoaderControl::serializeResponseEvent(s, info);
    EXPECT_TRUE(endsWithImage(s, value));

    // The comparison above only looked at the bytes, so the same stream can still be read from its
    // start.
    CZyIPCEvent* const back = SPLoaderControl::deserializeResponseEvent(s);
    CSPLoaderControlResponseEvent* const typed = runtime_cast<CSPLoaderControlResponseEvent>(back);
    ASSERT_NE(nullptr, typed);
    EXPECT_FALSE(s.isReadFailed());
    EXPECT_TRUE(typed->mRecord.mLoaderInfo.LoaderInfo == value);
    // The caller owns the event it gets back. typed points into the same object and must not be
    // used after this.
    delete back;
}

TEST(LoaderControlEvents, RequestRecordTravelsAndAShortOneFails)
{
    CSPLoaderControlRequestEvent speed(kInfo, SPLoaderControl::UPD_ID_requestSetDriveSpeed);
    speed.mRecord.mUpdateId = SPLoaderControl::UPD_ID_requestSetDriveSpeed;
    speed.mRecord.mSize = CSPLoaderControlRequest::payloadSize(SPLoaderControl::UPD_ID_requestSetDriveSpeed);
    speed.mRecord.mSetDriveSpeed.speed.medium = 2u;
    speed.mRecord.mSetDriveSpeed.speed.speedMode = 1u;
    CZyByteStream s;
    SPLoaderControl::serializeRequestEvent(s, speed);
    // The speed record ends the stream, which the shortened copy below depends on.
    EXPECT_TRUE(endsWithImage(s, speed.mRecord.mSetDriveSpeed.speed));

    CZyIPCEvent* const read = SPLoaderControl::deserializeRequestEvent(s);
    CSPLoaderControlRequestEvent* const request = runtime_cast<CSPLoaderControlRequestEvent>(read);
    ASSERT_NE(nullptr, request);
    EXPECT_EQ(2u, request->mRecord.mSetDriveSpeed.speed.medium);
    EXPECT_EQ(1u, request->mRecord.mSetDriveSpeed.speed.speedMode);
    delete read;

    // the record cut by one byte fails the stream
    CZyByteStream full;
    SPLoaderControl::serializeRequestEvent(full, speed);
    CZyByteStream cut;
    // Since the record comes last, dropping one byte leaves everything before it whole and
    // shortens just the record.
    cut.write(full.getData(), full.getLength() - 1u);
    // Deleting a null pointer does nothing, so this line holds whether or not an event comes back.
    // The verdict is the stream's failure flag.
    delete SPLoaderControl::deserializeRequestEvent(cut);
    EXPECT_TRUE(cut.isReadFailed());
}
