// The communication data: time-outs and transport order from the
// environment, look-ups with wildcards, record equality, lifetime.
#include "TransportTestSupport.hpp"

#include <transport/ZyDSICommunicationData.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

using namespace transport_test;

namespace
{
typedef CZyDSICommunicationData tData;

// A variable that a test sets must be listed here, or its value leaks into the next case and into
// later tests of the same process.
char const* const kVariables[] = {"DSI_TCP_TIMEOUT", "DSI_SEND_TIMEOUT", "DSI_RECV_TIMEOUT", "DSI_SEND_TIMEOUT_SLICE",
                                  "DSI_TRANSPORT_LOAD_ORDER"};

// Runs before the first getInstance of a test that depends on defaults, because the values are
// taken over when the instance is created. It also drops settings inherited from the shell that
// started the test.
void clearEnvironment()
{
    for (char const* v : kVariables)
        unsetenv(v);
}
} // namespace

TEST(DSICommunicationData, EnvironmentTable)
{
    // The retry count is the send time-out divided by the slice: 10000 / 2000 = 5, 10000 / 500 =
    // 20, 4000 / 2000 = 2. A slice longer than the send time-out is cut to it, so a send time-out
    // of 1000 gives slice 1000 and one try. A slice of 0 or a text that is no number leaves the
    // default. DSI_TCP_TIMEOUT sets both directions, and DSI_RECV_TIMEOUT overrides it for its
    // own. The order "TCP" gives the same value as no setting.
    struct
    {
        std::vector<std::pair<char const*, char const*>> env;
        int send, recv, slice, retry, order;
    } const cases[] = {
        {{}, 10000, 10000, 2000, 5, 1},
        {{{"DSI_SEND_TIMEOUT", "1000"}}, 1000, 10000, 1000, 1, 1},
        {{{"DSI_SEND_TIMEOUT_SLICE", "500"}}, 10000, 10000, 500, 20, 1},
        {{{"DSI_SEND_TIMEOUT_SLICE", "0"}}, 10000, 10000, 2000, 5, 1},
        {{{"DSI_TCP_TIMEOUT", "4000"}}, 4000, 4000, 2000, 2, 1},
        {{{"DSI_TCP_TIMEOUT", "4000"}, {"DSI_RECV_TIMEOUT", "300"}}, 4000, 300, 2000, 2, 1},
        {{{"DSI_SEND_TIMEOUT", "soon"}}, 10000, 10000, 2000, 5, 1},
        {{{"DSI_TRANSPORT_LOAD_ORDER", "ipc,tcp"}}, 10000, 10000, 2000, 5, 4},
        {{{"DSI_TRANSPORT_LOAD_ORDER", "mp"}}, 10000, 10000, 2000, 5, 0},
        {{{"DSI_TRANSPORT_LOAD_ORDER", "TCP"}}, 10000, 10000, 2000, 5, 1},
    };
    for (auto const& c : cases)
    {
        clearEnvironment();
        std::string what;
        for (auto const& e : c.env)
        {
            setenv(e.first, e.second, 1);
            what += std::string(e.first) + "=" + e.second + " ";
        }
        // The instance has to be created after the setenv calls; the static getters below then
        // report what it read.
        tData* const d = tData::getInstance();
        // These checks are EXPECT, not ASSERT: an early return would skip the release, and later
        // tests would go on with this case's values.
        EXPECT_EQ(c.send, tData::getClientSetSendTimeout()) << what;
        EXPECT_EQ(c.recv, tData::getClientSetRecvTimeout()) << what;
        EXPECT_EQ(c.slice, tData::getClientSetSendTimeoutSlice()) << what;
        EXPECT_EQ(c.retry, tData::getClientSetSendTimeoutRetryCount()) << what;
        EXPECT_EQ(c.order, static_cast<int>(d->getTransportOrder())) << what;
        // Gives up the sole reference, so the next case's getInstance builds a new object and
        // reads the changed environment.
        tData::releaseInstance();
    }
    clearEnvironment();
}

TEST(DSICommunicationData, LastReleaseDestroysAndTheNextGetReadsAgain)
{
    clearEnvironment();
    // Two gets, one object, two references. The count then runs 2, 1 after the first release, 2
    // after the get inside the check, and 0 after the two releases that follow.
    tData* const a = tData::getInstance();
    tData* const b = tData::getInstance();
    EXPECT_EQ(a, b);
    EXPECT_EQ(1u, a->getNextNotificationID());
    EXPECT_EQ(2u, a->getNextNotificationID());
    tData::releaseInstance();
    setenv("DSI_SEND_TIMEOUT", "3000", 1);
    // Still held once: the environment is not read again.
    EXPECT_EQ(1u, tData::getInstance() == a ? 1u : 0u);
    EXPECT_EQ(10000, tData::getClientSetSendTimeout());
    tData::releaseInstance();
    tData::releaseInstance();
    tData* const c = tData::getInstance();
    EXPECT_EQ(3000, tData::getClientSetSendTimeout());
    // The numbering starts at 1 again, which shows a new object. Comparing pointers would not
    // prove it, as the new object may lie at the old address.
    EXPECT_EQ(1u, c->getNextNotificationID());
    tData::releaseInstance();
    clearEnvironment();
}

TEST(DSICommunicationData, LookUpsWithWildcards)
{
    tData* const d = tData::getInstance();
    // Used as the client in the look-ups below, this matches whatever client a record holds, so
    // the first record with the right server wins.
    SPartyID const any = makeParty(0u, 0xFFFFFFFFu);
    tData::sImportDescription i1(CZyComponentAddress(2, 1), CZyProxyAddress(3, 0), 0u, 0u);
    i1.serverID = makeParty(1u, 10u);
    i1.clientID = makeParty(1u, 20u);
    i1.disconnectNotificationID = 7u;
    // The copy keeps the server and notification id 7, so the two records differ just in client
    // and proxy address.
    tData::sImportDescription i2 = i1;
    i2.clientID = makeParty(1u, 21u);
    i2.proxyAddress = CZyProxyAddress(3, 1);
    tData::tImports imports;
    imports.push_back(i1);
    imports.push_back(i2);
    EXPECT_EQ(0, tData::findImportDescription(imports, makeParty(1u, 10u), any));
    // For an import the client's first argument is ignored: 9 finds the record made with 1. The
    // server is compared in full, so 2 instead of 1 finds nothing in the next check.
    EXPECT_EQ(1, tData::findImportDescription(imports, makeParty(1u, 10u), makeParty(9u, 21u)));
    EXPECT_EQ(-1, tData::findImportDescription(imports, makeParty(2u, 10u), any));
    EXPECT_EQ(0, tData::findImportDescription(imports, 7u));
    // The third argument is the index where the search starts, which lets a caller step through
    // records sharing an id. Starting at 2, the size of the list, gives -1.
    EXPECT_EQ(1, tData::findImportDescription(imports, 7u, 1));
    EXPECT_EQ(-1, tData::findImportDescription(imports, 7u, 2));
    EXPECT_EQ(1, tData::findImportDescription(imports, CZyComponentAddress(2, 1), CZyProxyAddress(3, 1)));
    // A default proxy address works as a wildcard: both records fit and the first index is
    // returned.
    EXPECT_EQ(0, tData::findImportDescription(imports, CZyComponentAddress(2, 1), CZyProxyAddress()));

    tData::sExportDescription e1(CZyProxyAddress(4, 0), 10u, 20u);
    e1.clientDetachNotificationID = 9u;
    tData::sExportDescription e2(CZyProxyAddress(4, 1), 10u, 21u);
    d->mExports.push_back(e1);
    d->mExports.push_back(e2);
    // Exports mirror the imports: here the server's first argument is ignored, so 5 still matches,
    // while the client is compared in full. That is why client (0, 21) is found and (1, 21) is
    // not.
    EXPECT_EQ(0, d->findExportDescription(makeParty(5u, 10u), any));
    EXPECT_EQ(1, d->findExportDescription(makeParty(5u, 10u), makeParty(0u, 21u)));
    EXPECT_EQ(-1, d->findExportDescription(makeParty(5u, 10u), makeParty(1u, 21u)));
    EXPECT_EQ(1, d->findExportDescription(CZyProxyAddress(4, 1)));
    EXPECT_EQ(0, d->findClientExportDescription(9u));
    EXPECT_EQ(-1, d->findClientExportDescription(10u));
    d->mExports.clear();

    d->mExportEntries.push_back(tData::sExportEntry("a.X", CZyComponentAddress(2, 0), 1, 0, "a.X"));
    d->mExportEntries.push_back(tData::sExportEntry("a.Y", CZyComponentAddress(2, 0), 1, 0, "a.Y"));
    // Both entries have the same component address, so this flag alone tells them apart. The plain
    // look-up stops at index 0; with true as second argument it passes over that entry and returns
    // 1.
    d->mExportEntries.back().tcpExport = true;
    EXPECT_EQ(0, d->findExportTableEntry(CZyComponentAddress(2, 0)));
    EXPECT_EQ(1, d->findExportTableEntry(CZyComponentAddress(2, 0), true));
    EXPECT_EQ(-1, d->findExportTableEntry(CZyComponentAddress(2, 5)));
    d->mExportEntries.clear();

    EXPECT_FALSE(d->isStarImport(CZyComponentAddress(6, 0)));
    d->mStarImports.push_back(tData::CZyEntry{CZyString("a.*"), CZyComponentAddress(6, 0)});
    EXPECT_TRUE(d->isStarImport(CZyComponentAddress(6, 0)));
    d->mStarImports.clear();
    tData::releaseInstance();
}

TEST(DSICommunicationData, RecordEquality)
{
    // The constructor fills the low words, 10 for the server and 20 for the client; the high words
    // are set by hand.
    tData::sImportDescription a(CZyComponentAddress(2, 1), CZyProxyAddress(3, 0), 10u, 20u);
    a.serverID.high = 1u;
    a.clientID.high = 1u;
    tData::sImportDescription b = a;
    EXPECT_TRUE(a == b);
    b.clientID.high = 2u; // only the client's first word counts
    EXPECT_TRUE(a == b);
    b.serverID.high = 2u; // the server's two words count
    EXPECT_FALSE(a == b);
    tData::sImportDescription open; // -1 first words match anything
    EXPECT_TRUE(a == open);
    // The default proxy address of the open record matched, but two set addresses have to be
    // equal.
    tData::sImportDescription otherProxy = a;
    otherProxy.proxyAddress = CZyProxyAddress(3, 1);
    EXPECT_FALSE(a == otherProxy);

    tData::sExportDescription x(CZyProxyAddress(4, 0), 10u, 20u);
    x.serverID.high = 1u;
    x.clientID.high = 1u;
    tData::sExportDescription y = x;
    y.serverID.high = 2u; // the server's first word counts
    EXPECT_TRUE(x == y);
    y.clientID.high = 2u; // the client's two words count
    EXPECT_FALSE(x == y);
    EXPECT_TRUE(x == tData::sExportDescription());

    char const* const name = "a.X";
    tData::sExportEntry p(name, CZyComponentAddress(2, 0), 1, 0, name);
    // Same name and component address, but other numbers (2, 3 against 1, 0) and another last
    // string: these do not take part in the comparison, whereas the server id does.
    tData::sExportEntry q(name, CZyComponentAddress(2, 0), 2, 3, "other");
    EXPECT_TRUE(p == q);
    q.serverID.low = 5u;
    EXPECT_FALSE(p == q);
}
