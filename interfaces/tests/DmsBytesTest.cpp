// Byte forms of the data-management and life-cycle interfaces against
// vectors written out by hand, and their interface data: the framework stream, the service-interface
// stream of the framework shape and that of the class-library shape.
#include <interfaces/DSYSDmsAdministrationDSIForms.hpp>
#include <interfaces/DSYSDmsAdministrationDSIStub.hpp>
#include <interfaces/DSYSDmsAdministrationEvents.hpp>
#include <interfaces/DSYSDmsSqlDSIForms.hpp>
#include <interfaces/DSYSDmsSqlEvents.hpp>
#include <interfaces/DSYSDmsTypesDSIForms.hpp>
#include <interfaces/DSYSDmsTypesEvents.hpp>
#include <interfaces/DSYSOnOffDSIForms.hpp>
#include <interfaces/DSYSOnOffDSIStub.hpp>
#include <interfaces/DSYSOnOffEvents.hpp>

#include <testkit/WireStreams.hpp>

#include <corekit/ZyByteStream.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
typedef fwtest::tWire tBytes;
// An expected byte; kSkip stands for an alignment byte of any value.
typedef fwtest::tWirePattern tExpected;
int const kSkip = fwtest::kAnyByte;

using fwtest::streamOf;

CZyByteStream fwHolding(tBytes const& bytes)
{
    CZyByteStream s;
    if (!bytes.empty())
    {
        s.write(bytes.data(), static_cast<unsigned>(bytes.size()));
    }
    return s;
}

tBytes svWritten(std::function<void(CDSIOStream&)> const& write)
{
    CDSIOStream s;
    write(s);
    return tBytes(s.getPayload(), s.getPayload() + s.getLength());
}

// A class-library message whose payload is bytes (event information apart).
CDSIIStream svHolding(tBytes const& bytes)
{
    DSI::MessageHeader header;
    header.cmd = DSI::DataResponse;
    unsigned const size = 16u + static_cast<unsigned>(bytes.size());
    unsigned char* body = static_cast<unsigned char*>(std::malloc(size));
    std::memset(body, 0, 16);
    if (!bytes.empty())
    {
        std::memcpy(body + 16, bytes.data(), bytes.size());
    }
    header.packetLength = size;
    return CDSIIStream(header, body, size);
}

using fwtest::wireFilled;
using fwtest::wireMatches;

// Bytes read on their own: a data message would have to start with event
// information.
std::uint32_t const kBare = 0u;

bool failed(CDSIIStream const& s)
{
    return s.getError() != 0;
}
bool failed(CZyDSIIStream const& s)
{
    return s.isReadFailed();
}

// One value in the three streams: its writers, the bytes they give and a
// check of what the readers make of those bytes. The service-interface
// writer and check are generic over the two shapes' streams.
struct SCase
{
    char const* what;
    tExpected fw;
    tExpected dsi;
    std::function<void(IZyOStream&)> fwWrite;
    std::function<bool(IZyIStream const&)> fwRead;
    std::function<void(CZyDSIOStream&)> zyWrite;
    std::function<bool(CZyDSIIStream const&)> zyRead;
    std::function<void(CDSIOStream&)> svWrite;
    std::function<bool(CDSIIStream const&)> svRead;
};

template <class DW, class DR>
SCase typeCase(char const* what, tExpected fw, tExpected dsi, std::function<void(IZyOStream&)> fwWrite,
               std::function<bool(IZyIStream const&)> fwRead, DW dsiWrite, DR dsiRead)
{
    return SCase{what, fw, dsi, fwWrite, fwRead, dsiWrite, dsiRead, dsiWrite, dsiRead};
}

// A member of the framework shape's records: no class-library twin.
SCase recordCase(char const* what, tExpected fw, tExpected dsi, std::function<void(IZyOStream&)> fwWrite,
                 std::function<bool(IZyIStream const&)> fwRead, std::function<void(CZyDSIOStream&)> zyWrite,
                 std::function<bool(CZyDSIIStream const&)> zyRead)
{
    return SCase{what, fw, dsi, fwWrite, fwRead, zyWrite, zyRead, nullptr, nullptr};
}

void runCases(std::vector<SCase> const& cases)
{
    for (SCase const& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.fwWrite)
        {
            EXPECT_TRUE(wireMatches(c.fw, streamOf(c.fwWrite))) << "framework stream";
            CZyByteStream in = fwHolding(wireFilled(c.fw));
            EXPECT_TRUE(c.fwRead(in)) << "framework stream read";
            EXPECT_FALSE(in.isReadFailed());
        }
        EXPECT_TRUE(wireMatches(c.dsi, fwtest::wireOf(c.zyWrite))) << "framework wire stream";
        fwtest::CWireMessage zy(wireFilled(c.dsi), kBare);
        EXPECT_TRUE(c.zyRead(zy.in())) << "framework wire stream read";
        EXPECT_FALSE(zy.in().isReadFailed());
        if (c.svWrite)
        {
            EXPECT_TRUE(wireMatches(c.dsi, svWritten(c.svWrite))) << "class-library stream";
            CDSIIStream sv = svHolding(wireFilled(c.dsi));
            EXPECT_TRUE(c.svRead(sv)) << "class-library stream read";
            EXPECT_EQ(0, sv.getError());
        }
    }
}

TZyVector<CZyString> names(std::vector<char const*> const& texts)
{
    TZyVector<CZyString> v;
    for (char const* t : texts)
    {
        v.push_back(CZyString(t));
    }
    return v;
}

bool sameText(CZyString const& s, char const* text)
{
    return s.getSize() == std::strlen(text) && std::memcmp(s.getBuffer(), text, s.getSize()) == 0;
}
} // namespace

TEST(DmsBytes, TypesInAllStreams)
{
    using namespace DSYSDmsTypes;
    using namespace DSYSDmsSql;
    SDmsResult const abc(5, "abc");
    SZyTableChange const ab(eTableState2, "ab");
    std::vector<SCase> const cases = {
        typeCase(
            "result 5 abc", {5, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'}, {5, 0, 0, 0, 4, 0, 0, 0, 'a', 'b', 'c', 0},
            [&](IZyOStream& s) { ZyWriteSDmsResult(s, abc); },
            [&](IZyIStream const& s)
            {
                SDmsResult r;
                ZyReadSDmsResult(s, r);
                return r == abc;
            },
            [&](auto& s) { DSIWriteSDmsResult(s, abc); },
            [&](auto const& s)
            {
                SDmsResult r;
                DSIReadSDmsResult(s, r);
                return r == abc && !failed(s);
            }),
        typeCase(
            "default result", {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0},
            [](IZyOStream& s) { ZyWriteSDmsResult(s, SDmsResult()); },
            [](IZyIStream const& s)
            {
                SDmsResult r(9, "x");
                ZyReadSDmsResult(s, r);
                return r == SDmsResult();
            },
            [](auto& s) { DSIWriteSDmsResult(s, SDmsResult()); },
            [](auto const& s)
            {
                SDmsResult r(9, "x");
                DSIReadSDmsResult(s, r);
                return r == SDmsResult() && !failed(s);
            }),
        // the value after the table name starts at the next multiple of 4
        typeCase(
            "table change, then a word", {2, 0, 0, 0, 2, 0, 0, 0, 'a', 'b', 0x44, 0x33, 0x22, 0x11},
            {2, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 0, kSkip, 0x44, 0x33, 0x22, 0x11},
            [&](IZyOStream& s)
            {
                ZyWriteSZyTableChange(s, ab);
                tZyUInt32 const v = 0x11223344u;
                s.write(&v, 4u);
            },
            [&](IZyIStream const& s)
            {
                SZyTableChange t;
                ZyReadSZyTableChange(s, t);
                tZyUInt32 v = 0;
                s.read(&v, 4u);
                return t == ab && v == 0x11223344u;
            },
            [&](auto& s)
            {
                DSIWriteSZyTableChange(s, ab);
                s.write(0x11223344u);
            },
            [&](auto const& s)
            {
                SZyTableChange t;
                DSIReadSZyTableChange(s, t);
                tZyUInt32 v = 0;
                const_cast<std::remove_const_t<std::remove_reference_t<decltype(s)>>&>(s).read(v);
                return t == ab && v == 0x11223344u && !failed(s);
            }),
        typeCase(
            "empty vector read into ten names", {0, 0, 0, 0}, {0, 0, 0, 0},
            [](IZyOStream& s) { ZyWriteSDmsStringVector(s, SDmsStringVector()); },
            [](IZyIStream const& s)
            {
                SDmsStringVector v = names({"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"});
                ZyReadSDmsStringVector(s, v);
                return v.size() == 0u;
            },
            [](auto& s) { DSIWriteSDmsStringVector(s, SDmsStringVector()); },
            [](auto const& s)
            {
                SDmsStringVector v = names({"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"});
                DSIReadSDmsStringVector(s, v);
                return v.size() == 0u && !failed(s);
            }),
        // an empty string is the length word alone, one character its byte and
        // a terminator
        typeCase(
            "empty and one-character names", {2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 'x'},
            {2, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 'x', 0},
            [](IZyOStream& s) {
                ZyWriteSDmsStringVector(s, names({"", "x"}));
            },
            [](IZyIStream const& s)
            {
                SDmsStringVector v;
                ZyReadSDmsStringVector(s, v);
                return v.size() == 2u && v[0].getSize() == 0u && sameText(v[1], "x");
            },
            [](auto& s) {
                DSIWriteSDmsStringVector(s, names({"", "x"}));
            },
            [](auto const& s)
            {
                SDmsStringVector v;
                DSIReadSDmsStringVector(s, v);
                return v.size() == 2u && v[0].getSize() == 0u && sameText(v[1], "x") && !failed(s);
            }),
        typeCase(
            "transaction mode and table state", {3, 0, 0, 0, 6, 0, 0, 0}, {3, 0, 0, 0, 6, 0, 0, 0},
            [](IZyOStream& s)
            {
                ZyWriteeTransactionMode(s, eTransactionModeExclusive);
                ZyWriteeTableState(s, eTableState6);
            },
            [](IZyIStream const& s)
            {
                eTransactionMode m = eTransactionModeNone;
                eTableState t = eTableState0;
                ZyReadeTransactionMode(s, m);
                ZyReadeTableState(s, t);
                return m == eTransactionModeExclusive && t == eTableState6;
            },
            [](auto& s)
            {
                DSIWriteeTransactionMode(s, eTransactionModeExclusive);
                DSIWriteeTableState(s, eTableState6);
            },
            [](auto const& s)
            {
                eTransactionMode m = eTransactionModeNone;
                eTableState t = eTableState0;
                DSIReadeTransactionMode(s, m);
                DSIReadeTableState(s, t);
                return m == eTransactionModeExclusive && t == eTableState6 && !failed(s);
            }),
    };
    runCases(cases);
}

TEST(DmsBytes, RequestAndResponseMembers)
{
    using namespace DSYSDmsSql;
    std::vector<SCase> cases;

    auto sqlRequest = [](DSYSDmsSql::UpdateIdEnum id)
    {
        CDSYSDmsSqlRequest r;
        r.mUpdateId = static_cast<tZyInt32>(id);
        return r;
    };
    CDSYSDmsSqlRequest select = sqlRequest(UPD_ID_requestSelect);
    cases.push_back(recordCase(
        "select with three empty buffers", tExpected(12, 0), tExpected(12, 0), [=](IZyOStream& s) { s << select; },
        [](IZyIStream const& s)
        {
            CDSYSDmsSqlRequest r(s, UPD_ID_requestSelect);
            return r.mSelect.query.getSize() == 0u && r.mSelect.columnTypes.getSize() == 0u &&
                   r.mSelect.parameters.getSize() == 0u;
        },
        [=](CZyDSIOStream& s) { toDSI(s, select); },
        [](CZyDSIIStream const& s)
        {
            CDSYSDmsSqlRequest r(s, UPD_ID_requestSelect, false);
            return r.mSelect.parameters.getSize() == 0u;
        }));

    CDSYSDmsSqlRequest userProc = sqlRequest(UPD_ID_requestExecuteUserProc);
    userProc.mExecuteUserProc.userProc = "p";
    cases.push_back(recordCase(
        "user procedure p", {1, 0, 0, 0, 'p', 0, 0, 0, 0}, {2, 0, 0, 0, 'p', 0, kSkip, kSkip, 0, 0, 0, 0},
        [=](IZyOStream& s) { s << userProc; },
        [](IZyIStream const& s)
        {
            CDSYSDmsSqlRequest r(s, UPD_ID_requestExecuteUserProc);
            return sameText(r.mExecuteUserProc.userProc, "p") && r.mExecuteUserProc.parameters.getSize() == 0u;
        },
        [=](CZyDSIOStream& s) { toDSI(s, userProc); },
        [](CZyDSIIStream const& s)
        {
            CDSYSDmsSqlRequest r(s, UPD_ID_requestExecuteUserProc, false);
            return sameText(r.mExecuteUserProc.userProc, "p") && r.mExecuteUserProc.parameters.getSize() == 0u;
        }));

    CDSYSDmsSqlRequest begin = sqlRequest(UPD_ID_requestBeginTransaction);
    begin.mBeginTransaction.mode = eTransactionModeImmediate;
    begin.mBeginTransaction.notifyTables = names({"t1", "t2"});
    cases.push_back(recordCase(
        "begin transaction, mode 2, t1 and t2", {2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 't', '1', 2, 0, 0, 0, 't', '2'},
        {2, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 't', '1', 0, kSkip, 3, 0, 0, 0, 't', '2', 0},
        [=](IZyOStream& s) { s << begin; },
        [](IZyIStream const& s)
        {
            CDSYSDmsSqlRequest r(s, UPD_ID_requestBeginTransaction);
            return r.mBeginTransaction.mode == eTransactionModeImmediate &&
                   r.mBeginTransaction.notifyTables.size() == 2u && sameText(r.mBeginTransaction.notifyTables[1], "t2");
        },
        [=](CZyDSIOStream& s) { toDSI(s, begin); },
        [](CZyDSIIStream const& s)
        {
            CDSYSDmsSqlRequest r(s, UPD_ID_requestBeginTransaction, false);
            return r.mBeginTransaction.mode == eTransactionModeImmediate &&
                   r.mBeginTransaction.notifyTables.size() == 2u && sameText(r.mBeginTransaction.notifyTables[0], "t1");
        }));

    CDSYSDmsSqlRequest commit = sqlRequest(UPD_ID_requestCommitTransaction);
    commit.mCommitTransaction.transactionId = 7;
    cases.push_back(recordCase(
        "commit 7", {7, 0, 0, 0}, {7, 0, 0, 0}, [=](IZyOStream& s) { s << commit; },
        [](IZyIStream const& s)
        { return CDSYSDmsSqlRequest(s, UPD_ID_requestCommitTransaction).mCommitTransaction.transactionId == 7; },
        [=](CZyDSIOStream& s) { toDSI(s, commit); },
        [](CZyDSIIStream const& s) {
            return CDSYSDmsSqlRequest(s, UPD_ID_requestCommitTransaction, false).mCommitTransaction.transactionId == 7;
        }));

    cases.push_back(recordCase(
        "empty record", {}, {}, [](IZyOStream& s) { s << CDSYSDmsSqlRequest() << CDSYSDmsSqlResponse(); },
        [](IZyIStream const&) { return true; },
        [](CZyDSIOStream& s)
        {
            toDSI(s, CDSYSDmsSqlRequest());
            toDSI(s, CDSYSDmsSqlResponse());
        },
        [](CZyDSIIStream const&) { return true; }));

    using namespace DSYSDmsAdministration;
    CDSYSDmsAdministrationRequest backup;
    backup.mUpdateId = UPD_ID_requestStartBackup;
    backup.mStartBackup.compressed = true;
    cases.push_back(recordCase(
        "start backup true", {1, 0, 0, 0}, {1, 0, 0, 0}, [=](IZyOStream& s) { s << backup; },
        [](IZyIStream const& s)
        { return CDSYSDmsAdministrationRequest(s, UPD_ID_requestStartBackup).mStartBackup.compressed; },
        [=](CZyDSIOStream& s) { toDSI(s, backup); },
        [](CZyDSIIStream const& s)
        { return CDSYSDmsAdministrationRequest(s, UPD_ID_requestStartBackup, false).mStartBackup.compressed; }));

    // the attribute's flag is one byte in the framework stream
    CDSYSDmsAdministrationResponse corruption;
    corruption.mUpdateId = static_cast<tZyInt32>(UPD_ID_CorruptionHandling);
    corruption.mCorruptionHandling.CorruptionHandling = true;
    cases.push_back(recordCase(
        "corruption handling true", {1}, {1, 0, 0, 0}, [=](IZyOStream& s) { s << corruption; },
        [](IZyIStream const& s)
        {
            return CDSYSDmsAdministrationResponse(s, static_cast<int>(UPD_ID_CorruptionHandling))
                .mCorruptionHandling.CorruptionHandling;
        },
        [=](CZyDSIOStream& s) { toDSI(s, corruption); },
        [](CZyDSIIStream const& s)
        {
            return CDSYSDmsAdministrationResponse(s, static_cast<int>(UPD_ID_CorruptionHandling), 514, false)
                .mCorruptionHandling.CorruptionHandling;
        }));

    CDSYSDmsAdministrationRequest locale;
    locale.mUpdateId = UPD_ID_requestSetLocale;
    locale.mSetLocale.locale = "de";
    cases.push_back(recordCase(
        "locale with an empty country code", {2, 0, 0, 0, 'd', 'e', 0, 0, 0, 0},
        {3, 0, 0, 0, 'd', 'e', 0, kSkip, 0, 0, 0, 0}, [=](IZyOStream& s) { s << locale; },
        [](IZyIStream const& s)
        {
            CDSYSDmsAdministrationRequest r(s, UPD_ID_requestSetLocale);
            return sameText(r.mSetLocale.locale, "de") && r.mSetLocale.countryCode.getSize() == 0u;
        },
        [=](CZyDSIOStream& s) { toDSI(s, locale); },
        [](CZyDSIIStream const& s)
        {
            CDSYSDmsAdministrationRequest r(s, UPD_ID_requestSetLocale, false);
            return sameText(r.mSetLocale.locale, "de") && r.mSetLocale.countryCode.getSize() == 0u;
        }));

    // the 64-bit value starts on a multiple of 8
    CDSYSDmsAdministrationResponse high;
    high.mUpdateId = static_cast<tZyInt32>(UPD_ID_responseSQLiteMemoryHighWater);
    high.mSQLiteMemoryHighWater.HighWater = 0x0102030405060708LL;
    cases.push_back(recordCase(
        "high water after a word", {9, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1},
        {9, 0, 0, 0, kSkip, kSkip, kSkip, kSkip, 8, 7, 6, 5, 4, 3, 2, 1},
        [=](IZyOStream& s)
        {
            tZyUInt32 const w = 9u;
            s.write(&w, 4u);
            s << high;
        },
        [](IZyIStream const& s)
        {
            tZyUInt32 w = 0;
            s.read(&w, 4u);
            return CDSYSDmsAdministrationResponse(s, static_cast<int>(UPD_ID_responseSQLiteMemoryHighWater))
                       .mSQLiteMemoryHighWater.HighWater == 0x0102030405060708LL;
        },
        [=](CZyDSIOStream& s)
        {
            s.write(9u);
            toDSI(s, high);
        },
        [](CZyDSIIStream const& s)
        {
            tZyUInt32 w = 0;
            s.read(w);
            return CDSYSDmsAdministrationResponse(s, static_cast<int>(UPD_ID_responseSQLiteMemoryHighWater), 514, false)
                       .mSQLiteMemoryHighWater.HighWater == 0x0102030405060708LL;
        }));

    using namespace DSYSOnOff;
    CDSYSOnOffRequest trigger;
    trigger.mUpdateId = UPD_ID_requestTriggerNewState;
    cases.push_back(recordCase(
        "trigger with an empty name", {0, 0, 0, 0}, {0, 0, 0, 0}, [=](IZyOStream& s) { s << trigger; },
        [](IZyIStream const& s)
        { return CDSYSOnOffRequest(s, UPD_ID_requestTriggerNewState).mTriggerNewState.state.getSize() == 0u; },
        [=](CZyDSIOStream& s) { toDSI(s, trigger); },
        [](CZyDSIIStream const& s)
        { return CDSYSOnOffRequest(s, UPD_ID_requestTriggerNewState, false).mTriggerNewState.state.getSize() == 0u; }));
    CDSYSOnOffResponse ok;
    ok.mUpdateId = static_cast<tZyInt32>(UPD_ID_responseTriggerNewState);
    ok.mTriggerNewState.TriggerOk = true;
    cases.push_back(recordCase(
        "trigger answer true", {1, 0, 0, 0}, {1, 0, 0, 0}, [=](IZyOStream& s) { s << ok; },
        [](IZyIStream const& s)
        { return CDSYSOnOffResponse(s, static_cast<int>(UPD_ID_responseTriggerNewState)).mTriggerNewState.TriggerOk; },
        [=](CZyDSIOStream& s) { toDSI(s, ok); },
        [](CZyDSIIStream const& s)
        {
            return CDSYSOnOffResponse(s, static_cast<int>(UPD_ID_responseTriggerNewState), 512, false)
                .mTriggerNewState.TriggerOk;
        }));
    runCases(cases);
}

// Whole events in the service-interface form: event information (first word,
// result, update id, sequence), then what the result lets through.
TEST(DmsBytes, EventsOnTheWire)
{
    CZyProxyAddress const to(3, 1);
    auto info = [](tZyUInt32 result, tZyUInt32 id, tZyUInt32 sequence)
    {
        tExpected e(4, 0);
        for (tZyUInt32 v : {result, id, sequence})
        {
            for (int k = 0; k < 4; ++k)
            {
                e.push_back(static_cast<int>((v >> (8 * k)) & 0xFFu));
            }
        }
        return e;
    };
    auto plus = [](tExpected a, tExpected const& b)
    {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };

    // an invalid attribute: the error code and nothing else
    CDSYSDmsSqlResponseEvent invalid(to, ZyServices::RESULT_DATA_INVALID, DSYSDmsSql::UPD_ID_tableChange);
    tExpected const invalidBytes = plus(info(515, 0xC0000000u, 0), {0, 0, 0, 0});
    EXPECT_TRUE(wireMatches(invalidBytes, fwtest::wireOf([&](CZyDSIOStream& s) { invalid.writeDSIToStream(s); })));
    EXPECT_TRUE(wireMatches(invalidBytes, streamOf([&](IZyOStream& s) { invalid.writeToStream(s, false); })));

    CDSYSDmsSqlResponseEvent change(to, ZyServices::RESULT_DATA_OK, DSYSDmsSql::UPD_ID_tableChange);
    change.mRecord.mUpdateId = static_cast<tZyInt32>(DSYSDmsSql::UPD_ID_tableChange);
    change.mRecord.mTableChange.tableChange = DSYSDmsSql::SZyTableChange(DSYSDmsSql::eTableState2, "ab");
    EXPECT_TRUE(wireMatches(plus(info(514, 0xC0000000u, 0), {2, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 0}),
                            fwtest::wireOf([&](CZyDSIOStream& s) { change.writeDSIToStream(s); })));
    EXPECT_TRUE(wireMatches(plus(info(514, 0xC0000000u, 0), {2, 0, 0, 0, 2, 0, 0, 0, 'a', 'b'}),
                            streamOf([&](IZyOStream& s) { change.writeToStream(s, false); })));

    // the implementation version: major, minor and patch as u16, two zero bytes
    CDSYSDmsAdministrationResponseEvent version(to, ZyServices::RESULT_DATA_OK,
                                                DSYSDmsAdministration::UPD_ID_implVersion);
    version.setImplVersion(CZyVersion(4, 2, 0));
    tExpected const versionBytes = plus(info(514, 0xFFFFFFFEu, 0), {4, 0, 2, 0, 0, 0, 0, 0});
    EXPECT_TRUE(wireMatches(versionBytes, fwtest::wireOf([&](CZyDSIOStream& s) { version.writeDSIToStream(s); })));
    EXPECT_TRUE(wireMatches(versionBytes, streamOf([&](IZyOStream& s) { version.writeToStream(s, false); })));

    // a busy answer of the life-cycle request: the event information alone
    CDSYSOnOffResponseEvent busy(to, ZyServices::RESULT_REQUEST_BUSY, DSYSOnOff::UPD_ID_requestTriggerNewState);
    busy.setResponseSequenceNumber(9u);
    EXPECT_TRUE(wireMatches(info(517, 0, 9), fwtest::wireOf([&](CZyDSIOStream& s) { busy.writeDSIToStream(s); })));

    // error answers carry no fields; their readers leave empty members
    tExpected const sqlError = plus(info(516, 0x80000006u, 4), {0, 0, 0, 0});
    CDSYSDmsAdministrationResponseEvent statementError(to, ZyServices::RESULT_REQUEST_ERROR,
                                                       DSYSDmsAdministration::UPD_ID_responseSQLStatement);
    statementError.setResponseSequenceNumber(4u);
    statementError.mRecord.mUpdateId = static_cast<tZyInt32>(DSYSDmsAdministration::UPD_ID_responseSQLStatement);
    statementError.mRecord.mSQLStatement.Result = DSYSDmsTypes::SDmsResult(3, "lost");
    EXPECT_TRUE(wireMatches(sqlError, fwtest::wireOf([&](CZyDSIOStream& s) { statementError.writeDSIToStream(s); })));
    fwtest::CWireMessage statementIn(wireFilled(sqlError), DSI::DataResponse);
    CDSYSDmsAdministrationResponseEvent const statementRead(statementIn.in(), false);
    EXPECT_EQ(DSYSDmsTypes::SDmsResult(), statementRead.mRecord.mSQLStatement.Result);
    EXPECT_EQ(0u, statementRead.mRecord.mSQLStatement.Statements.getSize());
    EXPECT_EQ(0u, statementRead.mRecord.mSQLStatement.SkippedParams.getSize());
    EXPECT_FALSE(statementIn.in().isReadFailed());

    CDSYSDmsSqlResponseEvent executeError(to, ZyServices::RESULT_REQUEST_ERROR, DSYSDmsSql::UPD_ID_responseExecute);
    executeError.mRecord.mUpdateId = static_cast<tZyInt32>(DSYSDmsSql::UPD_ID_responseExecute);
    executeError.mRecord.mExecute.Result = DSYSDmsTypes::SDmsResult(8, "no");
    tExpected const executeBytes = plus(info(516, 0x80000001u, 0), {0, 0, 0, 0});
    EXPECT_TRUE(wireMatches(executeBytes, fwtest::wireOf([&](CZyDSIOStream& s) { executeError.writeDSIToStream(s); })));
    EXPECT_TRUE(wireMatches(executeBytes, streamOf([&](IZyOStream& s) { executeError.writeToStream(s, false); })));
    fwtest::CWireMessage executeIn(wireFilled(executeBytes), DSI::DataResponse);
    CDSYSDmsSqlResponseEvent const executeRead(executeIn.in(), false);
    EXPECT_EQ(DSYSDmsTypes::SDmsResult(), executeRead.mRecord.mExecute.Result);
}

// Counts and lengths from the wire are bounded by the bytes that follow them.
TEST(DmsBytes, CountsAndLengthsPastTheEnd)
{
    tBytes const hugeCount = {0x00, 0x00, 0x00, 0x40, 2, 0, 0, 0, 'a', 0};
    {
        CZyByteStream in = fwHolding(hugeCount);
        DSYSDmsSql::SDmsStringVector v = names({"kept"});
        DSYSDmsSql::ZyReadSDmsStringVector(in, v);
        EXPECT_TRUE(in.isReadFailed());
        ASSERT_EQ(1u, v.size());
        EXPECT_TRUE(sameText(v[0], "kept"));
    }
    {
        fwtest::CWireMessage zy(hugeCount, kBare);
        DSYSDmsSql::SDmsStringVector v;
        DSYSDmsSql::DSIReadSDmsStringVector(zy.in(), v);
        EXPECT_TRUE(zy.in().isReadFailed());
        EXPECT_LE(v.size(), 3u);
    }
    {
        CDSIIStream sv = svHolding(hugeCount);
        DSYSDmsSql::SDmsStringVector v;
        DSYSDmsSql::DSIReadSDmsStringVector(sv, v);
        EXPECT_NE(0, sv.getError());
        EXPECT_LE(v.size(), 3u);
    }
    // a string whose length goes past the end, and one of length word 1
    tBytes const longText = {0x00, 0x10, 0x00, 0x00, 'a', 'b'};
    DSYSDmsTypes::SDmsResult r(1, "old");
    {
        tBytes b = {1, 0, 0, 0};
        b.insert(b.end(), longText.begin(), longText.end());
        CDSIIStream sv = svHolding(b);
        DSYSDmsTypes::DSIReadSDmsResult(sv, r);
        EXPECT_NE(0, sv.getError());
        fwtest::CWireMessage zy(b, kBare);
        DSYSDmsTypes::SDmsResult z(1, "old");
        DSYSDmsTypes::DSIReadSDmsResult(zy.in(), z);
        EXPECT_TRUE(zy.in().isReadFailed());
    }
    {
        fwtest::CWireMessage zy({1, 0, 0, 0, 1, 0, 0, 0, 0}, kBare);
        DSYSDmsTypes::SDmsResult z(9, "old");
        DSYSDmsTypes::DSIReadSDmsResult(zy.in(), z);
        EXPECT_FALSE(zy.in().isReadFailed());
        EXPECT_EQ(DSYSDmsTypes::SDmsResult(1, ""), z);
    }
    // any word other than 0 reads as true
    CDSYSDmsAdministrationRequest backup;
    fwtest::CWireMessage two({2, 0, 0, 0}, kBare);
    backup = CDSYSDmsAdministrationRequest(two.in(), DSYSDmsAdministration::UPD_ID_requestStartBackup, false);
    EXPECT_TRUE(backup.mStartBackup.compressed);
}

TEST(DmsInterfaceData, CountsMapsNamesAndResponses)
{
    struct
    {
        char const* what;
        ZyServices::SZyServiceInterfaceData& data;
        std::vector<tZyUInt32> counts;
        std::vector<tZyUInt32> map;
    } const cases[] = {
        {"types", DSYSDmsTypes::createInterfaceData(), {0, 0, 0}, {}},
        {"sql",
         DSYSDmsSql::createInterfaceData(),
         {11, 3, 1},
         {0xC0000000u, 0x80000000u, 0x80000001u, 0x80000001u, 0x80000001u, 0x80000001u, 0x80000001u, 0xC0000000u,
          0x80000002u, 0xC0000000u, 0x80000001u}},
        {"administration",
         DSYSDmsAdministration::createInterfaceData(),
         {17, 11, 2},
         {0xC0000000u, 0xC0000000u, 0x80000000u, 0x80000005u, 0x80000001u, 0x80000002u, 0x80000003u, 0x80000003u,
          0x80000004u, 0x80000006u, 0xC0000000u, 0xC0000000u, 0xC0000000u, 0x80000007u, 0x80000008u, 0x80000009u,
          0x8000000Au}},
        {"life cycle", DSYSOnOff::createInterfaceData(), {1, 1, 3}, {0x80000000u}},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.counts, (std::vector<tZyUInt32>{c.data.numRequests, c.data.numResponses, c.data.numAttributes}));
        EXPECT_EQ(0u, c.data.reserved);
        EXPECT_TRUE(c.data.proxyLookupFlag);
        std::vector<tZyUInt32> map;
        for (tZyUInt32 i = 0; i < c.data.numRequests; ++i)
        {
            map.push_back(c.data.responseOfRequest[i]);
        }
        EXPECT_EQ(c.map, map);
    }
    EXPECT_EQ(&DSYSDmsSql::createInterfaceData(), &DSYSDmsSql::createInterfaceData());
    EXPECT_STREQ("DSYSDmsTypes", DSYSDmsTypes::TYPE_NAME);
    EXPECT_STREQ("DSYSDmsTypes", DSYSDmsTypes::SERVICE_NAME);

    EXPECT_STREQ("UPD_ID_requestExecuteTransactionNRResult", DSYSDmsSql::toString(10));
    EXPECT_STREQ("UPD_ID_tableChange", DSYSDmsSql::toString(0xC0000000u));
    EXPECT_STREQ("UPD_ID_responseBackup", DSYSDmsAdministration::toString(0x80000003u));
    EXPECT_STREQ("UPD_ID_CorruptionHandling", DSYSDmsAdministration::toString(0xC0000001u));
    EXPECT_STREQ("UPD_ID_implVersion", DSYSOnOff::toString(0xFFFFFFFEu));
    EXPECT_STREQ("UPD_ID_NOP", DSYSOnOff::toString(0x7FFFFFFFu));
    EXPECT_STREQ("UPD_ID_NOP", DSYSDmsSql::toString(11));

    // the plain stubs' response of a request: -1 for none and beyond the ids
    class CAdmin : public CDSYSDmsAdministrationDSIStub
    {
    public:
        CAdmin() : CDSYSDmsAdministrationDSIStub("Dms", false, false, false) {}
        void requestStopTrace() override {}
        void requestStartTrace(DSYSDmsAdministration::ETraceSetting, CZyString const&) override {}
        void requestSetLocale(CZyString const&, CZyString const&) override {}
        void requestSetCollationKeyLevel(tZyInt32) override {}
        void requestStartupScriptResult() override {}
        void requestExecuteStartupScript() override {}
        void requestStartBackup(bool) override {}
        void requestStopBackup() override {}
        void requestCancelQuery(CZyString const&) override {}
        void requestSQLStatement(CZyString const&, CZyBuffer const&) override {}
        void requestStartProfile(DSYSDmsAdministration::ETraceSetting, CZyString const&, tZyInt32) override {}
        void requestStopProfile() override {}
        void requestSetCorruptionHandling(bool) override {}
        void requestRestoreBackup(bool) override {}
        void requestSQLiteMemoryRelease(tZyInt32) override {}
        void requestSQLiteMemoryHighWater(bool) override {}
        void requestSQLiteMemoryUsed() override {}
    } admin;
    class COnOff : public CDSYSOnOffDSIStub
    {
    public:
        COnOff() : CDSYSOnOffDSIStub("Dms", false, false, false) {}
        void requestTriggerNewState(CZyString const&) override {}
    } onoff;
    EXPECT_EQ(0x80000003u, admin.getResponse(7));
    EXPECT_EQ(0x8000000Au, admin.getResponse(16));
    EXPECT_EQ(0xFFFFFFFFu, admin.getResponse(0));
    EXPECT_EQ(0xFFFFFFFFu, admin.getResponse(17));
    EXPECT_EQ(0x80000000u, onoff.getResponse(0));
    EXPECT_EQ(0xFFFFFFFFu, onoff.getResponse(1));
}
