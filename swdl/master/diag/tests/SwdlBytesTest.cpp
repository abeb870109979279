// Byte forms of the master's interfaces against vectors written out by hand:
// the framework stream (events' own stream form) and, where the interface
// crosses processes, the service-interface form on the framework's wire
// streams.
#include <interfaces/ContentWatchDSIForms.hpp>
#include <interfaces/ContentWatchEvents.hpp>
#include <interfaces/DSYSResetDSIForms.hpp>
#include <interfaces/DSYSResetEvents.hpp>
#include <interfaces/DSYSSwdlControlEvents.hpp>
#include <interfaces/DSYSSwdlDiagnosisDSIForms.hpp>
#include <interfaces/DSYSSwdlDiagnosisEvents.hpp>
#include <interfaces/DSYSSwdlOdxfUpdDSIForms.hpp>
#include <interfaces/DSYSSwdlOdxfUpdEvents.hpp>
#include <interfaces/DSYSSwdlSelectiveUpdateDSIForms.hpp>
#include <interfaces/DSYSSwdlSelectiveUpdateEvents.hpp>

#include <testkit/WireStreams.hpp>

#include <corekit/ZyByteStream.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
typedef fwtest::tWire tSwdlBytes;
typedef fwtest::tWirePattern tSwdlExpected;
int const kAny = fwtest::kAnyByte;

tSwdlExpected operator+(tSwdlExpected a, tSwdlExpected const& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A 32-bit length or value as its four bytes.
tSwdlExpected word(std::uint32_t v)
{
    return {static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>((v >> 16) & 0xFF),
            static_cast<int>(v >> 24)};
}

tSwdlExpected chars(std::string const& t)
{
    return tSwdlExpected(t.begin(), t.end());
}

// The framework form of a string: byte length, bytes.
tSwdlExpected fwText(std::string const& t)
{
    return word(static_cast<std::uint32_t>(t.size())) + chars(t);
}

// The service-interface form: length with the terminator, bytes, terminator.
tSwdlExpected dsiText(std::string const& t)
{
    return t.empty() ? word(0) : word(static_cast<std::uint32_t>(t.size() + 1)) + chars(t) + tSwdlExpected{0};
}

// One member of a request or response record: its framework bytes and,
// unless empty, its service-interface bytes; the readers are checked by
// reading those bytes and writing the framework form again.
template <class R> struct TSwdlCase
{
    char const* what;
    tZyUInt32 id;
    tSwdlExpected generic;
    tSwdlExpected wire;
    std::function<void(R&)> fill;
};

template <class R, bool kResponse> R readWire(CZyDSIIStream const& s, tZyUInt32 id)
{
    if constexpr (kResponse)
    {
        return R(s, static_cast<int>(id), id >= 0xC0000000u ? 514 : 512, false);
    }
    else
    {
        return R(s, static_cast<int>(id), false);
    }
}

template <class R, bool kResponse, bool kWire>
void runSwdlCases(std::vector<TSwdlCase<R>> const& cases, void (*toWire)(CZyDSIOStream&, R const&) = nullptr)
{
    for (TSwdlCase<R> const& c : cases)
    {
        SCOPED_TRACE(c.what);
        R r;
        r.mUpdateId = static_cast<tZyInt32>(c.id);
        c.fill(r);
        tSwdlBytes const written = fwtest::streamOf([&](IZyOStream& s) { s << r; });
        EXPECT_TRUE(fwtest::wireMatches(c.generic, written)) << "framework form";
        CZyByteStream in;
        tSwdlBytes const given = fwtest::wireFilled(c.generic);
        if (!given.empty())
        {
            in.write(given.data(), static_cast<unsigned>(given.size()));
        }
        R const back(in, static_cast<int>(c.id));
        EXPECT_FALSE(in.isReadFailed());
        EXPECT_TRUE(fwtest::wireMatches(c.generic, fwtest::streamOf([&](IZyOStream& s) { s << back; })))
            << "framework form read";
        if constexpr (kWire)
        {
            EXPECT_TRUE(fwtest::wireMatches(c.wire, fwtest::wireOf([&](CZyDSIOStream& s) { toWire(s, r); })))
                << "wire form";
            fwtest::CWireMessage m(fwtest::wireFilled(c.wire), 0u);
            R const fromWire = readWire<R, kResponse>(m.in(), c.id);
            EXPECT_FALSE(m.in().isReadFailed());
            EXPECT_TRUE(fwtest::wireMatches(c.generic, fwtest::streamOf([&](IZyOStream& s) { s << fromWire; })))
                << "wire form read";
        }
    }
}

tSwdlExpected const kPad3 = {kAny, kAny, kAny};
} // namespace

TEST(SwdlDiagnosisBytes, Requests)
{
    using namespace DSYSSwdlDiagnosis;
    typedef CDSYSSwdlDiagnosisRequest R;
    std::vector<TSwdlCase<R>> const cases = {
        // the fixed records: their image with zeroed padding, aligned fields on the wire
        {"erase",
         UPD_ID_requestStartEraseMemory,
         {0x11, 0, 0, 0, 0x11, 0x22, 0x33, 0x44},
         tSwdlExpected{0x11} + kPad3 + word(0x44332211u),
         [](R& r) { r.mStartEraseMemory.erase = SEraseMemory(0x11, 0x44332211u); }},
        {"download", UPD_ID_requestStartDownload, tSwdlExpected{7, 0, 0, 0} + word(0x100) + word(0x200) + word(0x300),
         tSwdlExpected{7} + kPad3 + word(0x100) + word(0x200) + word(0x300),
         [](R& r) { r.mStartDownload.download = SDownload(7, 0x100, 0x200, 0x300); }},
        {"flash block", UPD_ID_requestStartFlashBlock, tSwdlExpected{2, 3} + word(2) + chars("ab"),
         tSwdlExpected{2, 3, kAny, kAny} + word(2) + chars("ab"),
         [](R& r)
         {
             r.mStartFlashBlock.session = 2;
             r.mStartFlashBlock.offset = 3;
             CZyBuffer b(2);
             b.copyTo("ab", 2, 0);
             r.mStartFlashBlock.data = b;
         }},
        {"check memory", UPD_ID_requestCheckMemory, tSwdlExpected{6} + word(3) + chars("xyz") + word(0x0A0B0C0Du),
         tSwdlExpected{6} + kPad3 + word(3) + chars("xyz") + tSwdlExpected{kAny} + word(0x0A0B0C0Du),
         [](R& r)
         {
             r.mCheckMemory.session = 6;
             CZyBuffer b(3);
             b.copyTo("xyz", 3, 0);
             r.mCheckMemory.signature = b;
             r.mCheckMemory.crc = 0x0A0B0C0Du;
         }},
        {"programming session",
         UPD_ID_requestStartProgSession,
         {5},
         {5},
         [](R& r) { r.mStartProgSession.session = 5; }},
        {"transfer exit",
         UPD_ID_requestSignalTransferDataExit,
         {0x81},
         {0x81},
         [](R& r) { r.mSignalTransferDataExit.session = 0x81; }},
        {"dependencies",
         UPD_ID_requestCheckProgrammingDependencies,
         {9},
         {9},
         [](R& r) { r.mCheckProgrammingDependencies.session = 9; }},
        {"preconditions",
         UPD_ID_requestCheckProgrammingPreConditions,
         {0xFF},
         {0xFF},
         [](R& r) { r.mCheckProgrammingPreConditions.session = 0xFF; }},
    };
    runSwdlCases<R, false, true>(cases, &DSYSSwdlDiagnosis::toDSI);
}

TEST(SwdlDiagnosisBytes, ResponsesAndAttributes)
{
    using namespace DSYSSwdlDiagnosis;
    typedef CDSYSSwdlDiagnosisResponse R;
    std::vector<TSwdlCase<R>> cases;
    // the seven answers of one record: session at 0, result at 4
    UpdateIdEnum const fixed[] = {UPD_ID_responseStartEraseMemory,
                                  UPD_ID_responseStartFlashBlock,
                                  UPD_ID_responseStartProgSession,
                                  UPD_ID_responseCheckMemory,
                                  UPD_ID_responseStartDownload,
                                  UPD_ID_responseSignalTransferDataExit,
                                  UPD_ID_responseCheckProgrammingDependencies};
    for (UpdateIdEnum const id : fixed)
    {
        cases.push_back({toString(id), id, tSwdlExpected{8, 0, 0, 0} + word(0x3028),
                         tSwdlExpected{8} + kPad3 + word(0x3028),
                         [id](R& r)
                         {
                             SSessionResult const v(8, 0x3028);
                             switch (id)
                             {
                             case UPD_ID_responseStartEraseMemory:
                                 r.mStartEraseMemory.reply = v;
                                 break;
                             case UPD_ID_responseStartFlashBlock:
                                 r.mStartFlashBlock.reply = v;
                                 break;
                             case UPD_ID_responseStartProgSession:
                                 r.mStartProgSession.reply = v;
                                 break;
                             case UPD_ID_responseCheckMemory:
                                 r.mCheckMemory.reply = v;
                                 break;
                             case UPD_ID_responseStartDownload:
                                 r.mStartDownload.reply = v;
                                 break;
                             case UPD_ID_responseSignalTransferDataExit:
                                 r.mSignalTransferDataExit.reply = v;
                                 break;
                             default:
                                 r.mCheckProgrammingDependencies.reply = v;
                                 break;
                             }
                         }});
    }
    cases.push_back({"preconditions, no condition", UPD_ID_responseCheckProgrammingPreConditions,
                     tSwdlExpected{9} + word(1) + word(0), tSwdlExpected{9} + kPad3 + word(1) + word(0),
                     [](R& r)
                     {
                         r.mCheckProgrammingPreConditions.session = 9;
                         r.mCheckProgrammingPreConditions.result = 1;
                     }});
    cases.push_back({"preconditions, three conditions", UPD_ID_responseCheckProgrammingPreConditions,
                     tSwdlExpected{9} + word(0) + word(3) + tSwdlExpected{1, 2, 0xFE},
                     tSwdlExpected{9} + kPad3 + word(0) + word(3) + tSwdlExpected{1, 2, 0xFE},
                     [](R& r)
                     {
                         r.mCheckProgrammingPreConditions.session = 9;
                         TZyVector<tZyUInt8>& v = r.mCheckProgrammingPreConditions.conditionVector;
                         v.push_back(1);
                         v.push_back(2);
                         v.push_back(0xFE);
                     }});
    cases.push_back({"status", UPD_ID_SWDLStatus, word(2), word(2), [](R& r) { r.mSWDLStatus.SWDLStatus = 2; }});
    cases.push_back({"processed bytes", UPD_ID_ProcessedBytes, word(0x01020304u), word(0x01020304u),
                     [](R& r) { r.mProcessedBytes.ProcessedBytes = 0x01020304u; }});
    runSwdlCases<R, true, true>(cases, &DSYSSwdlDiagnosis::toDSI);
}

// Whole events: event information (first word, result, update id, sequence),
// then the payload unless the result is an error or busy.
TEST(SwdlDiagnosisBytes, NotificationsAndAnswersOnTheWire)
{
    using namespace DSYSSwdlDiagnosis;
    auto info = [](tZyUInt32 result, tZyUInt32 id, tZyUInt32 sequence)
    { return word(0) + word(result) + word(id) + word(sequence); };
    CZyProxyAddress const to(3, 1);
    CDSYSSwdlDiagnosisResponseEvent bytes(to, ZyServices::RESULT_DATA_OK, UPD_ID_ProcessedBytes);
    bytes.mRecord.mUpdateId = static_cast<tZyInt32>(UPD_ID_ProcessedBytes);
    bytes.mRecord.mProcessedBytes.ProcessedBytes = 4096;
    EXPECT_TRUE(fwtest::wireMatches(info(514, 0xC0000001u, 0) + word(4096),
                                    fwtest::wireOf([&](CZyDSIOStream& s) { bytes.writeDSIToStream(s); })));
    CDSYSSwdlDiagnosisResponseEvent invalid(to, ZyServices::RESULT_DATA_INVALID, UPD_ID_SWDLStatus);
    // an invalid attribute: its error code and nothing else
    EXPECT_TRUE(fwtest::wireMatches(info(515, 0xC0000000u, 0) + word(0),
                                    fwtest::wireOf([&](CZyDSIOStream& s) { invalid.writeDSIToStream(s); })));
    CDSYSSwdlDiagnosisResponseEvent busy(to, ZyServices::RESULT_REQUEST_BUSY, UPD_ID_requestStartFlashBlock);
    busy.setResponseSequenceNumber(6);
    EXPECT_TRUE(
        fwtest::wireMatches(info(517, 1, 6), fwtest::wireOf([&](CZyDSIOStream& s) { busy.writeDSIToStream(s); })));
    CDSYSSwdlDiagnosisResponseEvent version(to, ZyServices::RESULT_DATA_OK, UPD_ID_implVersion);
    version.setImplVersion(CZyVersion(0, 1, 0));
    EXPECT_TRUE(fwtest::wireMatches(info(514, 0xFFFFFFFEu, 0) + tSwdlExpected{0, 0, 1, 0, 0, 0, 0, 0},
                                    fwtest::wireOf([&](CZyDSIOStream& s) { version.writeDSIToStream(s); })));
    // the generic form of an error answer: no payload after the event fields
    CDSYSSwdlDiagnosisResponseEvent error(to, ZyServices::RESULT_REQUEST_ERROR, UPD_ID_requestStartEraseMemory);
    error.mRecord.mUpdateId = static_cast<tZyInt32>(UPD_ID_responseStartEraseMemory);
    tSwdlBytes const head =
        fwtest::streamOf([&](IZyOStream& s) { error.CZyServiceResponseEvent::writeToStream(s, false); });
    EXPECT_EQ(head, fwtest::streamOf([&](IZyOStream& s) { error.writeToStream(s, false); }));
}

TEST(SwdlControlBytes, GenericForms)
{
    using namespace DSYSSwdlControl;
    typedef CDSYSSwdlControlResponse R;
    UpdateData full;
    full.name = "n";
    full.number = 0x0102;
    full.byte1 = 3;
    full.byte2 = 4;
    VersionEntry v;
    v.text1 = "a";
    v.text3 = "c";
    v.flag = true;
    full.versions.push_back(v);
    ModuleEntry m;
    m.text1 = "m";
    full.modules.push_back(m);
    UpdateEntry u;
    u.text1 = "u";
    u.flag1 = true;
    full.updates.push_back(u);
    full.text = "t";
    tSwdlExpected const fullBytes = fwText("n") + tSwdlExpected{2, 1, 3, 4} +
                                    // versions
                                    word(1) + fwText("a") + fwText("") + fwText("c") + tSwdlExpected{1} +
                                    // modules
                                    word(1) + fwText("m") + fwText("") + fwText("") + fwText("") + tSwdlExpected{0} +
                                    // updates
                                    word(1) + fwText("u") + fwText("") + fwText("") + fwText("") + fwText("") +
                                    tSwdlExpected{1, 0} + fwText("t");
    InfoData info;
    info.state = 1;
    info.list1.push_back(NamedFlag("f", 1));
    info.list3.push_back(NamedFlag("", 0));
    TZyVector<tZyUInt32> mounts;
    mounts.push_back(5);
    mounts.push_back(0x01000000u);
    std::vector<TSwdlCase<R>> const cases = {
        {"update result",
         UPD_ID_responseUpdateResult,
         tSwdlExpected{1, 0} + fwText("e") + tSwdlExpected{2, 0} + fwText(""),
         {},
         [](R& r) { r.mUpdateResult.Error = ErrorData(1, "e", 2, ""); }},
        {"update info, three lists",
         UPD_ID_responseUpdateInfo,
         fullBytes,
         {},
         [&](R& r) { r.mUpdateInfo.UpdateInfo = full; }},
        {"dependencies, empty",
         UPD_ID_responseCheckDependencies,
         fwText("") + tSwdlExpected{0, 0, 0, 0} + word(0) + word(0) + word(0) + fwText(""),
         {},
         [](R&) {}},
        // the 8-bit value in the low byte of a word
        {"find updates 1", UPD_ID_responseFindUpdates, {1, 0, 0, 0}, {}, [](R& r) { r.mFindUpdates.Found = 1; }},
        {"progress info",
         UPD_ID_mProgressInfo,
         tSwdlExpected{1} + word(1) + fwText("f") + tSwdlExpected{1} + word(0) + word(1) + fwText("") +
             tSwdlExpected{0},
         {},
         [&](R& r) { r.mMProgressInfo.mProgressInfo = info; }},
        {"mount points",
         UPD_ID_mAvailableUpdateMountpoints,
         word(2) + word(5) + word(0x01000000u),
         {},
         [&](R& r) { r.mMAvailableUpdateMountpoints.mAvailableUpdateMountpoints = mounts; }},
        {"active", UPD_ID_isActive, {1}, {}, [](R& r) { r.mIsActive.isActive = true; }},
        {"module progress",
         UPD_ID_mModuleProgress,
         tSwdlExpected{0xFF, 0xFF} + fwText("") + tSwdlExpected{0, 0} + fwText("x"),
         {},
         [](R& r) { r.mMModuleProgress.mModuleProgress = ErrorData(0xFFFF, "", 0, "x"); }},
    };
    runSwdlCases<R, true, false>(cases);

    // a word of the find answer reads as its low byte
    CZyByteStream in;
    unsigned char const wide[] = {2, 0xAA, 0, 0};
    in.write(wide, 4);
    EXPECT_EQ(2u, R(in, static_cast<int>(UPD_ID_responseFindUpdates)).mFindUpdates.Found);
}

TEST(SwdlOdxfUpdBytes, RequestsResponsesAndAttributes)
{
    using namespace DSYSSwdlOdxfUpd;
    using DSYSSwdlControl::ErrorData;
    using DSYSSwdlControl::UpdateData;
    typedef CDSYSSwdlOdxfUpdRequest Q;
    std::vector<TSwdlCase<Q>> const requests = {
        {"update", UPD_ID_requestUpdate, word(0x11223344u), word(0x11223344u),
         [](Q& q) { q.mUpdate.value = 0x11223344u; }},
        {"update info", UPD_ID_requestUpdateInfo, word(1), word(1), [](Q& q) { q.mUpdateInfo.value = 1; }},
        {"dependencies", UPD_ID_requestCheckDependencies, word(2), word(2),
         [](Q& q) { q.mCheckDependencies.value = 2; }},
        {"remove mount point", UPD_ID_requestRemoveUpdateMountpoint, fwText("/mnt"), dsiText("/mnt"),
         [](Q& q) { q.mRemoveUpdateMountpoint.mountPoint = "/mnt"; }},
        {"add mount point", UPD_ID_requestAddUpdateMountpoint, fwText("/fs/usb0"), dsiText("/fs/usb0"),
         [](Q& q) { q.mAddUpdateMountpoint.mountPoint = "/fs/usb0"; }},
    };
    runSwdlCases<Q, false, true>(requests, &DSYSSwdlOdxfUpd::toDSI);

    typedef CDSYSSwdlOdxfUpdResponse R;
    UpdateData one;
    DSYSSwdlControl::VersionEntry v;
    v.text1 = "a";
    v.flag = true;
    one.versions.push_back(v);
    TZyVector<tZyUInt32> mounts;
    mounts.push_back(7);
    mounts.push_back(8);
    std::vector<TSwdlCase<R>> const responses = {
        {"update result", UPD_ID_responseUpdateResult,
         tSwdlExpected{1, 0} + fwText("e") + tSwdlExpected{2, 0} + fwText("x"),
         tSwdlExpected{1, 0, kAny, kAny} + dsiText("e") + tSwdlExpected{2, 0} + dsiText("x"),
         [](R& r) { r.mUpdateResult.Error = ErrorData(1, "e", 2, "x"); }},
        {"update info, one version", UPD_ID_responseUpdateInfo,
         fwText("") + tSwdlExpected{0, 0, 0, 0} + word(1) + fwText("a") + fwText("") + fwText("") + tSwdlExpected{1} +
             word(0) + word(0) + fwText(""),
         word(0) + tSwdlExpected{0, 0, 0, 0} + word(1) + dsiText("a") + tSwdlExpected{kAny, kAny} + word(0) + word(0) +
             word(1) + word(0) + word(0) + word(0),
         [&](R& r) { r.mUpdateInfo.UpdateInfo = one; }},
        {"dependencies, empty", UPD_ID_responseCheckDependencies,
         fwText("") + tSwdlExpected{0, 0, 0, 0} + word(0) + word(0) + word(0) + fwText(""),
         word(0) + tSwdlExpected{0, 0, 0, 0} + word(0) + word(0) + word(0) + word(0), [](R&) {}},
        {"active", UPD_ID_isActive, {1}, {1}, [](R& r) { r.mIsActive.isActive = 1; }},
        {"progress",
         UPD_ID_mProgressInfo,
         {3, 4},
         {3, 4},
         [](R& r) { r.mMProgressInfo.mProgressInfo = ProgressInfo(3, 4); }},
        {"mount points", UPD_ID_mAvailableUpdateMountpoints, word(2) + word(7) + word(8), word(2) + word(7) + word(8),
         [&](R& r) { r.mMAvailableUpdateMountpoints.mAvailableUpdateMountpoints = mounts; }},
        {"module progress", UPD_ID_mModuleProgress, tSwdlExpected{3, 0} + fwText("") + tSwdlExpected{4, 0} + fwText(""),
         tSwdlExpected{3, 0, kAny, kAny} + word(0) + tSwdlExpected{4, 0, kAny, kAny} + word(0),
         [](R& r) { r.mMModuleProgress.mModuleProgress = ErrorData(3, "", 4, ""); }},
    };
    runSwdlCases<R, true, true>(responses, &DSYSSwdlOdxfUpd::toDSI);
}

TEST(SwdlSelectiveUpdateAndResetBytes, RequestsAndResponses)
{
    using namespace DSYSSwdlSelectiveUpdate;
    typedef CDSYSSwdlSelectiveUpdateRequest Q;
    std::vector<TSwdlCase<Q>> const requests = {
        {"two pairs", UPD_ID_requestSelectiveUpdate,
         word(2) + fwText("k") + fwText("v") + fwText("SELECTIVE") + fwText(""),
         word(2) + dsiText("k") + tSwdlExpected{kAny, kAny} + dsiText("v") + tSwdlExpected{kAny, kAny} +
             dsiText("SELECTIVE") + tSwdlExpected{kAny, kAny} + word(0),
         [](Q& q)
         {
             q.mSelectiveUpdate.pairs.push_back(StringPair("k", "v"));
             q.mSelectiveUpdate.pairs.push_back(StringPair("SELECTIVE", ""));
         }},
        {"no pair", UPD_ID_requestSelectiveUpdate, word(0), word(0), [](Q&) {}},
    };
    runSwdlCases<Q, false, true>(requests, &DSYSSwdlSelectiveUpdate::toDSI);
    typedef CDSYSSwdlSelectiveUpdateResponse R;
    std::vector<TSwdlCase<R>> const responses = {
        {"ignore", UPD_ID_responseSelectiveUpdate, word(1), word(1), [](R& r) { r.mSelectiveUpdate.Result = 1; }},
    };
    runSwdlCases<R, true, true>(responses, &DSYSSwdlSelectiveUpdate::toDSI);

    typedef CDSYSResetRequest T;
    std::vector<TSwdlCase<T>> const resets = {
        {"reset 0", DSYSReset::UPD_ID_requestReset0, word(0xA5), word(0xA5), [](T& t) { t.mReset0.value = 0xA5; }},
        {"reset 1", DSYSReset::UPD_ID_requestReset1, word(3), word(3), [](T& t) { t.mReset1.value = 3; }},
    };
    runSwdlCases<T, false, true>(resets, &DSYSReset::toDSI);
    EXPECT_EQ(0, CDSYSResetResponse::payloadSize(0x80000000u));
}

TEST(SwdlContentWatchBytes, TwoRuleList)
{
    using namespace ContentWatch;
    typedef CContentWatchResponse R;
    std::vector<TSwdlCase<R>> const cases = {
        {"two rules", UPD_ID_responseMcdRules,
         word(2) + word(0) + fwText("SW_ODX_UPD") + fwText("/fs/usb0") + word(1) + fwText("r") + fwText(""),
         word(2) + word(0) + dsiText("SW_ODX_UPD") + tSwdlExpected{kAny} + dsiText("/fs/usb0") + kPad3 + word(1) +
             dsiText("r") + tSwdlExpected{kAny, kAny} + word(0),
         [](R& r)
         {
             r.mMcdRules.RuleInfos.push_back(McdRule(MCDSTATUS_RULE_MATCH, "SW_ODX_UPD", "/fs/usb0"));
             r.mMcdRules.RuleInfos.push_back(McdRule(MCDSTATUS_RULE_UNMATCH, "r", ""));
         }},
    };
    runSwdlCases<R, true, true>(cases, &ContentWatch::toDSI);
}

TEST(SwdlInterfaceData, CountsAndAnsweringResponses)
{
    struct
    {
        char const* what;
        ZyServices::SZyServiceInterfaceData& data;
        std::vector<tZyUInt32> counts;
        std::vector<tZyUInt32> map;
    } const cases[] = {
        {"diagnosis",
         DSYSSwdlDiagnosis::createInterfaceData(),
         {8, 8, 2},
         {0x80000000u, 0x80000001u, 0x80000002u, 0x80000003u, 0x80000004u, 0x80000005u, 0x80000006u, 0x80000007u}},
        {"control",
         DSYSSwdlControl::createInterfaceData(),
         {6, 4, 4},
         {0x80000000u, 0x80000000u, 0xC0000000u, 0x80000001u, 0x80000002u, 0x80000003u}},
        {"odx update",
         DSYSSwdlOdxfUpd::createInterfaceData(),
         {5, 3, 4},
         {0x80000000u, 0x80000001u, 0x80000002u, 0xC0000000u, 0xC0000000u}},
        {"selective update", DSYSSwdlSelectiveUpdate::createInterfaceData(), {1, 1, 0}, {0x80000000u}},
        {"reset", DSYSReset::createInterfaceData(), {2, 0, 0}, {0xC0000000u, 0xC0000000u}},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.counts, (std::vector<tZyUInt32>{c.data.numRequests, c.data.numResponses, c.data.numAttributes}));
        std::vector<tZyUInt32> map;
        for (tZyUInt32 i = 0; i < c.data.numRequests; ++i)
        {
            map.push_back(c.data.responseOfRequest[i]);
        }
        EXPECT_EQ(c.map, map);
    }
    EXPECT_STREQ("DSYSSwdlDiagnosis", DSYSSwdlDiagnosis::SERVICE_NAME);
    EXPECT_EQ(1, DSYSSwdlDiagnosis::MAJOR_VERSION);
    EXPECT_EQ(3, DSYSSwdlControl::MINOR_VERSION);
    EXPECT_EQ(0, DSYSSwdlOdxfUpd::MAJOR_VERSION);
    EXPECT_EQ(3, DSYSSwdlOdxfUpd::MINOR_VERSION);
    EXPECT_EQ(1, DSYSReset::MINOR_VERSION);
}
