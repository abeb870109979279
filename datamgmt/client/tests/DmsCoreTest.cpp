// The shared core without a service: listener entries, named-parameter
// merging, enumeration conversions, pending actions and the facade log.
#include "DmsClientTestSupport.hpp"

#include <sqlstore_client/DmsClientUtil.hpp>
#include <sqlstore_client/DmsFacadeAction.hpp>
#include <sqlstore_client/DmsListener.hpp>
#include <sqlstore_client/DmsLog.hpp>

#include <corekit/ZyCommandLineOptions.hpp>

#include <cstring>

using NDmsFacadeDSI::IDmsExecuteListener;

namespace
{
// An empty type is enough here, because the listener templates under test store and compare the
// pointer without calling through it.
struct SNoop
{
};
typedef TDmsListener<SNoop> tEntry;

// Both listeners sit in one array because the language defines the order of pointers into the same
// array. That makes kLow sort before kHigh in each run, and the expected signs below depend on it.
SNoop gListeners[2];
SNoop* const kLow = &gListeners[0];
SNoop* const kHigh = &gListeners[1];

CDmsVarMap mapOf(std::vector<std::pair<char const*, int>> const& entries)
{
    CDmsVarMap map(CDmsVarMapImpl::create(4));
    for (auto const& e : entries)
    {
        map->insert(CZyString(e.first), CDmsVarValue(static_cast<tZyInt32>(e.second)));
    }
    return map;
}

// Renders a map as "name=value;" in index order, so a test compares content and order in one
// string. A null map gives the same empty string as an empty one, and values are read as Int32.
std::string describe(CDmsVarMap const& map)
{
    std::string out;
    for (int i = 0; i < (map.isNull() ? 0 : map->size()); ++i)
    {
        CDmsVarMapImpl::Entry const e = map->get(i);
        out += dmstest::text(e.first) + "=" + std::to_string(e.second.getInt32()) + ";";
    }
    return out;
}
} // namespace

TEST(DmsListenerEntry, OrderAndEqualityFollowIdCookieAndListener)
{
    // before: 1 when a comes first, -1 when b does, 0 when equal.
    struct
    {
        tEntry a;
        tEntry b;
        int before;
        bool equal;
    } const cases[] = {
        {{1, 5, kHigh}, {2, 1, kLow}, 1, false},   // by id first
        {{-1, 5, kHigh}, {1, 1, kLow}, 1, false},  // ids are signed
        {{1, 5, kLow}, {1, 7, kLow}, 1, false},    // then by cookie
        {{1, 7, kLow}, {1, 7, kHigh}, 0, true},    // one request, any listener
        {{1, -1, kLow}, {1, -1, kHigh}, 1, false}, // subscriptions by listener
        {{1, -1, kLow}, {1, -1, kLow}, 0, true},   // one listener once
        {{1, -1, kLow}, {1, 9, kLow}, 0, true},    // -1 on either side: by listener
        {{1, 0, kHigh}, {1, 0, kLow}, -1, false},  // attribute reads by listener too
        {{1, 0, kLow}, {1, 0, kLow}, 0, true},     // the same reader asking again
        {{-1, -1, kLow}, {-1, -1, nullptr}, -1, false},
    };
    // The three-way result puts listeners in address order, with null before kLow. This is why the
    // last case yields -1 although id and cookie agree.
    TZyBefore<tEntry> const before;
    for (auto const& c : cases)
    {
        EXPECT_EQ(c.before, before(c.a, c.b)) << c.a.mRequestId << "/" << c.a.mCookie;
        // Swapping the operands must flip the sign, and 0 stays 0. A comparator that failed this
        // would make the place of an entry in a sorted vector depend on the order of insertion.
        EXPECT_EQ(-c.before, before(c.b, c.a));
        EXPECT_EQ(c.equal, c.a == c.b);
    }
}

TEST(DmsListenerEntry, VectorOperationsKeepOneEntryPerKeyAndPurgeTheDead)
{
    // After the four inserts the order is (3,8,kHigh), (5,-1,kLow), (5,-1,kHigh). The refused one
    // repeats a subscription of the same listener, while the other listener under the same id and
    // cookie -1 counts as a separate entry.
    TDmsListenerVector<SNoop> v(10);
    EXPECT_TRUE(NDmsClientUtil::insertInSVector(v, tEntry(5, -1, kHigh)));
    EXPECT_TRUE(NDmsClientUtil::insertInSVector(v, tEntry(5, -1, kLow)));
    EXPECT_FALSE(NDmsClientUtil::insertInSVector(v, tEntry(5, -1, kHigh)));
    EXPECT_TRUE(NDmsClientUtil::insertInSVector(v, tEntry(3, 8, kHigh)));
    ASSERT_EQ(3u, v.size());
    EXPECT_EQ(3, v[0].mRequestId);
    EXPECT_EQ(kLow, v[1].mListener);
    EXPECT_EQ(2, NDmsClientUtil::getListenersCountInSVector(v, kHigh));

    // Invalidated entries stay in place until the purge; an equal live entry
    // can come back meanwhile.
    EXPECT_EQ(2, NDmsClientUtil::invalidateInSVector(v, kHigh));
    EXPECT_EQ(3u, v.size());
    // With cookie 8 the listener plays no part in equality, so a null one would find the live
    // entry. The result -1 therefore shows that an invalidated entry no longer matches its old
    // key.
    EXPECT_EQ(-1, NDmsClientUtil::findInSVector(v, tEntry(3, 8, nullptr)));
    EXPECT_TRUE(NDmsClientUtil::insertInSVector(v, tEntry(5, -1, kHigh)));
    // Of four entries the two invalidated ones go. What stays is kLow's subscription and the one
    // kHigh made again after the invalidation.
    EXPECT_EQ(2, NDmsClientUtil::purge(v));
    ASSERT_EQ(2u, v.size());
    EXPECT_EQ(1, NDmsClientUtil::getListenersCountInSVector(v, kHigh));

    // Two entries are left, so index 2 is just past the end and is refused, while index 1 is the
    // last one that can be overwritten.
    EXPECT_FALSE(NDmsClientUtil::changeInSVector(v, tEntry(), 2));
    EXPECT_TRUE(NDmsClientUtil::changeInSVector(v, tEntry(), 1));
    // Filling puts the same dead entry in both slots, which insertInSVector would not allow. The
    // removal must then take out each equal entry and not stop at the first, hence the count of 2.
    NDmsClientUtil::fillSVector(v, NDmsClientUtil::deadEntry<SNoop>());
    EXPECT_EQ(2, NDmsClientUtil::removeFromSVector(v, NDmsClientUtil::deadEntry<SNoop>()));
    EXPECT_TRUE(v.empty());
}

TEST(DmsNamedParameters, CallMapWinsOverDefaults)
{
    struct
    {
        CDmsVarMap defaults;
        CDmsVarMap call;
        char const* merged;
    } const cases[] = {
        {mapOf({{"a", 1}, {"b", 2}}), mapOf({{"b", 3}}), "a=1;b=3;"},
        {mapOf({{"a", 1}, {"b", 2}}), EMPTY_VAR_MAP.object(), "a=1;b=2;"},
        {mapOf({{"a", 1}}), CDmsVarMap(), "a=1;"},
        {EMPTY_VAR_MAP.object(), mapOf({{"c", 4}}), "c=4;"},
        {CDmsVarMap(), mapOf({{"c", 4}}), "c=4;"},
    };
    // A null map on either side must behave like an empty one. In the first case b is in both maps
    // and takes the call's 3, while a keeps its default 1.
    for (auto const& c : cases)
    {
        EXPECT_EQ(c.merged, describe(NDmsClientUtil::mergeMaps(c.defaults, c.call)));
    }
    // Neither input changes.
    CDmsVarMap const defaults = mapOf({{"a", 1}, {"b", 2}});
    CDmsVarMap const call = mapOf({{"b", 3}});
    NDmsClientUtil::mergeMaps(defaults, call);
    EXPECT_EQ("a=1;b=2;", describe(defaults));
    EXPECT_EQ("b=3;", describe(call));

    // request over transaction over facade
    CDmsVarMap request = mapOf({{"c", 30}});
    // The arguments run from lowest to highest priority, and the last one is also the output. Here
    // a=1 exists in the first map alone, b=20 from the second replaces 2, and c=30 already in
    // request survives both 3 and 20.
    NDmsClientUtil::priorityMerge(mapOf({{"a", 1}, {"b", 2}, {"c", 3}}), mapOf({{"b", 20}, {"c", 20}}), request);
    EXPECT_EQ("a=1;b=20;c=30;", describe(request));
}

TEST(DmsEnumConversion, TablesWithTheirDefaults)
{
    // Each row feeds one number to five conversions, which do not share a range: 3 is kept by the
    // first three but becomes 0 as close mode and 1 as trace setting. Numbers a conversion does
    // not know, such as 9 or -1, fall back to its own default, giving 0, 6, 2, 0 and 1.
    struct
    {
        int from;
        int transactionMode;
        int tableState;
        int databaseState;
        int closeMode;
        int traceSetting;
    } const cases[] = {
        {0, 0, 0, 0, 0, 0}, {2, 2, 2, 2, 2, 2}, {3, 3, 3, 3, 0, 1},  {6, 0, 6, 2, 0, 1},
        {7, 0, 6, 2, 0, 1}, {9, 0, 6, 2, 0, 1}, {-1, 0, 6, 2, 0, 1},
    };
    for (auto const& c : cases)
    {
        EXPECT_EQ(c.transactionMode, NDmsClientUtil::convertEnum(static_cast<Dms::TransactionMode>(c.from))) << c.from;
        EXPECT_EQ(c.tableState, NDmsClientUtil::convertEnum(static_cast<Dms::TableState>(c.from))) << c.from;
        EXPECT_EQ(c.databaseState, NDmsClientUtil::convertEnum(static_cast<DSYSDmsAdministration::DMSState>(c.from)))
            << c.from;
        EXPECT_EQ(c.closeMode, NDmsClientUtil::convertEnum(static_cast<Dms::DatabaseCloseMode>(c.from))) << c.from;
        EXPECT_EQ(c.traceSetting, NDmsClientUtil::convertEnum(static_cast<Dms::TraceSetting>(c.from))) << c.from;
    }

    // The ids have their top bit set and do not fit a signed 32-bit integer, so they are held
    // unsigned and cast at the call. The last two rows show that an id without a matching request
    // gives ADMIN_NONE.
    struct
    {
        tZyUInt32 responseId;
        Dms::AdministrationRequest kind;
    } const requests[] = {
        {0x80000006u, Dms::ADMIN_SQL_STATEMENT},
        {0x80000005u, Dms::ADMIN_SET_COLLATION_KEY_LEVEL},
        {0x80000000u, Dms::ADMIN_SET_LOCALE},
        {0x80000003u, Dms::ADMIN_BACKUP},
        {0x80000004u, Dms::ADMIN_CANCEL_QUERY},
        {0x80000002u, Dms::ADMIN_EXECUTE_STARTUP_SCRIPT},
        {0x80000001u, Dms::ADMIN_STARTUP_SCRIPT_RESULT},
        {0x80000007u, Dms::ADMIN_RESTORE_BACKUP},
        {0x80000008u, Dms::ADMIN_NONE},
        {0xC0000000u, Dms::ADMIN_NONE},
    };
    for (auto const& r : requests)
    {
        EXPECT_EQ(r.kind, NDmsClientUtil::convertEnum(static_cast<DSYSDmsAdministration::UpdateIdEnum>(r.responseId)))
            << std::hex << r.responseId;
    }
}

TEST(DmsLogTrim, WhiteSpaceRunsBecomeOneBlank)
{
    // Blanks at either end disappear and inner runs shrink to one, but a string of nothing but
    // blanks comes back unchanged. Carriage return, line feed, vertical tab and form feed count as
    // white space too.
    struct
    {
        char const* in;
        char const* out;
    } const cases[] = {
        {"  a \t b  ", "a b"}, {"   ", "   "}, {"", ""}, {"a", "a"}, {"\r\nx\v\fy\tz\n", "x y z"},
    };
    for (auto const& c : cases)
    {
        // The text is trimmed in place, so it needs a writable copy, as a string literal must not
        // be modified. The + 1 copies the terminating zero along.
        std::vector<char> buffer(c.in, c.in + std::strlen(c.in) + 1);
        EXPECT_EQ(buffer.data(), CDmsLog::trim(buffer.data()));
        EXPECT_STREQ(c.out, buffer.data()) << "'" << c.in << "'";
    }
    EXPECT_EQ(nullptr, CDmsLog::trim(nullptr));
}

TEST(DmsLogMessages, WarningReachesTheSystemLogAsNotice)
{
    // The world has to exist before the warning is logged: its constructor enables the captured
    // system log and enters the world, and it runs on first use.
    dmstest::SWorld& w = dmstest::world();
    char const* const program = ZyCommandLineOptions::getARG(0);
    ASSERT_NE(nullptr, program);
    std::string const expected = std::string(program) + " : 42";
    CDmsLog::logWarning("%d", 42);
    bool found = false;
    // The world is shared by the whole test process, so the log may hold records of other tests.
    // Searching for the program name together with the text picks out this one.
    for (plat::test::SlogRecord const& r : w.world.slog("local"))
    {
        if (r.text.find(expected) != std::string::npos)
        {
            found = true;
            EXPECT_EQ(4, r.severity);
        }
    }
    EXPECT_TRUE(found) << expected;
}

namespace
{
struct SFakeFacade;
// The action templates take their facade and listener types from a binding like this one. Naming
// the fake facade here lets the real actions run against a recorder, without a service.
struct SFakeBinding
{
    typedef SFakeFacade Facade;
    typedef IDmsExecuteListener ExecuteListener;
    typedef NDmsFacadeDSI::IDmsUserProcListener UserProcListener;
    typedef NDmsFacadeDSI::IDmsAdministrationListener AdministrationListener;
    typedef NDmsFacadeDSI::IDmsOnOffListener OnOffListener;
};

// What the actions repeat, recorded.
struct SFakeFacade
{
    std::vector<std::string> calls;
    int execute(IDmsExecuteListener* l, CDmsQueryVector const& q, Dms::TransactionMode mode,
                TZyVector<CZyString> const& tables, CDmsVarMap const& params)
    {
        // The listener is logged as present or absent, not by address, so the expected line can be
        // a fixed string.
        calls.push_back(std::string("execute ") + (l != nullptr ? "listener " : "none ") + std::to_string(q->size()) +
                        " " + std::to_string(mode) + " " + std::to_string(tables.size()) + " " + describe(params));
        return 1;
    }
    void stopTrace() { calls.push_back("stopTrace"); }
    int triggerNewState(NDmsFacadeDSI::IDmsOnOffListener* l, CZyString const& state)
    {
        calls.push_back(std::string("trigger ") + (l != nullptr ? "listener " : "none ") + dmstest::text(state));
        return 1;
    }
};
} // namespace

TEST(DmsFacadeActions, RepeatTheCallAndLoseARemovedListener)
{
    SFakeFacade facade;
    dmstest::CRecorder listener;
    CDmsQueryVector queries(CDmsQueryVectorImpl::create(1));
    queries->push_back(CDmsQuery(CDmsQueryImpl::create(CZyString("SELECT 1"), EMPTY_VAR_ROW.object(), 4016)));
    TZyVector<CZyString> tables;
    tables.push_back(CZyString("t"));

    tDmsActionList list;
    // The list holds raw pointers, and the loop further down deletes them.
    list.insert(list.end(), new CDmsFacadeActionExecute<SFakeBinding>(
                                &facade, &listener, queries, Dms::TRANSACTION_IMMEDIATE, tables, mapOf({{"a", 1}})));
    list.insert(list.end(), new CDmsFacadeActionStopTrace<SFakeBinding>(&facade));
    list.insert(list.end(),
                new CDmsFacadeActionTriggerNewState<SFakeBinding>(
                    &facade, static_cast<NDmsFacadeDSI::IDmsOnOffListener*>(&listener), CZyString("Suspended")));
    // An action without a facade must do nothing when it runs, so the expected calls contain a
    // single stopTrace.
    list.insert(list.end(), new CDmsFacadeActionStopTrace<SFakeBinding>(nullptr));

    // Only the actions naming that listener in that role lose it.
    NDmsClientUtil::removeFromPendingList(list, static_cast<IDmsExecuteListener*>(&listener));
    // CRecorder is both an execute and an on/off listener, and each role is a different base class
    // pointer. Removing the execute role turns the first action into "execute none", while the
    // trigger action keeps its listener. Actions do not delete themselves in execute(), so the
    // loop does.
    for (IDmsFacadeAction* action : list)
    {
        action->execute();
        delete action;
    }
    list.clear();
    std::vector<std::string> const expected = {"execute none 1 2 1 a=1;", "stopTrace", "trigger listener Suspended"};
    EXPECT_EQ(expected, facade.calls);
}
