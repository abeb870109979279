// The byte forms of DSYSEnhancedTestability in the framework form against
// vectors written out by hand: request records as their memory image with
// zeroed filler, responses and the voltage level field by field.
#include <interfaces/DSYSEnhancedTestabilityEvents.hpp>

#include <testkit/ByteStreams.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace
{
typedef fwtest::tBytes tBytes;
namespace ET = DSYSEnhancedTestability;
} // namespace

TEST(EnhancedTestabilityBytes, RequestRecordsAreTheirImages)
{
    struct SRow
    {
        ET::UpdateIdEnum id;
        std::function<void(CDSYSEnhancedTestabilityRequest&)> set;
        tBytes bytes;
    } const rows[] = {
        {ET::UPD_ID_requestShutdown,
         [](CDSYSEnhancedTestabilityRequest& r) { r.mShutdown.Value = 0x42; },
         {0x42, 0, 0, 0}},
        {ET::UPD_ID_requestAutoWakeup,
         [](CDSYSEnhancedTestabilityRequest& r) { r.mAutoWakeup.AutoWakeup = {0x0102, 0x04, 1, 1, 0x07, 0x03}; },
         {0x02, 0x01, 0x04, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0x07, 0x03, 0, 0}},
        {ET::UPD_ID_requestECLTrigger,
         [](CDSYSEnhancedTestabilityRequest& r) {
             r.mECLTrigger.ECLTrigger = {0x0102, 0x04, 0x05, 0x03};
         },
         {0x02, 0x01, 0x04, 0x05, 0x03, 0}},
        {ET::UPD_ID_requestECLInitiatorState,
         [](CDSYSEnhancedTestabilityRequest& r) {
             r.mECLInitiatorState.ECLInitiatorState = {0x0102, 0x0304};
         },
         {0x02, 0x01, 0x04, 0x03}},
        {ET::UPD_ID_requestPhysicalLayerTest,
         [](CDSYSEnhancedTestabilityRequest& r) { r.mPhysicalLayerTest.PhysicalLayerTest = ET::SPhysicalLayerTest(1); },
         {1, 0, 0, 0}},
        {ET::UPD_ID_requestShutdownSuspendMode,
         [](CDSYSEnhancedTestabilityRequest& r) {
             r.mShutdownSuspendMode.ShutdownSuspendMode = {0x0102, 0x03, 0x04};
         },
         {0x02, 0x01, 0x03, 0, 0x04, 0, 0, 0}},
        {ET::UPD_ID_requestReset, [](CDSYSEnhancedTestabilityRequest&) {}, {}},
        {ET::UPD_ID_requestResetTests, [](CDSYSEnhancedTestabilityRequest&) {}, {}},
    };
    for (SRow const& row : rows)
    {
        CDSYSEnhancedTestabilityRequest r;
        r.mUpdateId = static_cast<tZyInt32>(row.id);
        row.set(r);
        EXPECT_EQ(row.bytes, fwtest::bytesOf([&](IZyOStream& s) { s << r; })) << std::hex << row.id;
    }
}

// Responses travel field by field in their parameter order: DeviceID, the
// 32-bit fields, Duration and OpType, ErrorCode; the voltage level as its
// four bytes.
TEST(EnhancedTestabilityBytes, ResponsesFieldByField)
{
    struct SRow
    {
        ET::UpdateIdEnum id;
        std::function<void(CDSYSEnhancedTestabilityResponse&)> set;
        tBytes bytes;
        std::function<bool(CDSYSEnhancedTestabilityResponse const&)> check;
    } const rows[] = {
        {ET::UPD_ID_responsePhysicalLayerResult,
         [](CDSYSEnhancedTestabilityResponse& r)
         {
             auto& v = r.mPhysicalLayerResult;
             v.DeviceID = 0x0102;
             v.DelayTime = 0x11;
             v.Diagnosis = 0x22;
             v.Attenuation = 0x33;
             v.Duration = 0x44;
             v.OpType = 0x0C;
             v.ErrorCode = 0x0041;
         },
         {0x02, 0x01, 0x11, 0, 0, 0, 0x22, 0, 0, 0, 0x33, 0, 0, 0, 0x44, 0x0C, 0x41, 0x00},
         [](CDSYSEnhancedTestabilityResponse const& r)
         {
             return r.mPhysicalLayerResult.DeviceID == 0x0102 && r.mPhysicalLayerResult.Attenuation == 0x33 &&
                    r.mPhysicalLayerResult.Duration == 0x44 && r.mPhysicalLayerResult.ErrorCode == 0x0041;
         }},
        {ET::UPD_ID_responseError,
         [](CDSYSEnhancedTestabilityResponse& r)
         {
             r.mError.DeviceID = 0x0102;
             r.mError.OpType = 0x0F;
             r.mError.ErrorCode = 0x0041;
         },
         {0x02, 0x01, 0x0F, 0x41, 0x00},
         [](CDSYSEnhancedTestabilityResponse const& r)
         { return r.mError.DeviceID == 0x0102 && r.mError.OpType == 0x0F && r.mError.ErrorCode == 0x0041; }},
        {ET::UPD_ID_responseECLResult,
         [](CDSYSEnhancedTestabilityResponse& r)
         {
             auto& v = r.mECLResult;
             v.DeviceID = 0x0102;
             v.ECLComStatus = 1;
             v.ECLAliveResult = 2;
             v.ECLSignalResult = 3;
             v.OpType = 0x0C;
             v.ErrorCode = 0x0041;
         },
         {0x02, 0x01, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0x0C, 0x41, 0x00},
         [](CDSYSEnhancedTestabilityResponse const& r)
         { return r.mECLResult.ECLSignalResult == 3 && r.mECLResult.OpType == 0x0C; }},
        {ET::UPD_ID_VoltageLevel,
         [](CDSYSEnhancedTestabilityResponse& r) {
             r.mVoltageLevel.VoltageLevel = {1, 2, 0xFE, 4};
         },
         {1, 2, 0xFE, 4},
         [](CDSYSEnhancedTestabilityResponse const& r) { return r.mVoltageLevel.VoltageLevel.byte2 == 0xFE; }},
    };
    for (SRow const& row : rows)
    {
        CDSYSEnhancedTestabilityResponse r;
        r.mUpdateId = static_cast<tZyInt32>(row.id);
        row.set(r);
        EXPECT_EQ(row.bytes, fwtest::bytesOf([&](IZyOStream& s) { s << r; })) << std::hex << row.id;
        CZyByteStream in = fwtest::byteStreamOf(row.bytes);
        CDSYSEnhancedTestabilityResponse const read(in, static_cast<int>(row.id));
        EXPECT_TRUE(row.check(read)) << std::hex << row.id;
    }
}
