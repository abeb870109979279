// The listener tables of the stub, register stub and register proxy bases
// in one thread: fan-out order, the sequence encoding, clean-up of a
// departed proxy, register sessions and the id counter.
#include "ServiceBaseSupport.hpp"

#include <model/ZyRegisterProxyBase.hpp>
#include <model/ZyRegisterStubBase.hpp>

#include <memory>

using fwtest::FrameworkTest;
using sbtest::RESP_ECHO;
using sbtest::RESP_EVENT;

namespace
{
// Renders an address as context id and index, so P below becomes "1/2".
std::string tbAddress(CZyProxyAddress const& p)
{
    return std::to_string(p.getContextID()) + "/" + std::to_string(p.getIndex());
}

// Records each event it would send as "<ctx>/<index>#<sequence>".
template <class Base> class TTbRecordingStub : public Base
{
public:
    TTbRecordingStub() : Base("TestIf", 8, sbtest::interfaceData(), mStates) {}
    void sendServiceResponseEvent(CZyServiceResponseEvent* event) override
    {
        // Target and sequence are read before the delete: the override takes over the event, so it
        // must free it in place of the real sending.
        sent.push_back(tbAddress(event->getTarget()) + "#" + std::to_string(event->getResponseSequenceNumber()));
        delete event;
    }
    void reportLastNotifcationCleared(int id) override { cleared.push_back(id); }
    void add(int id, int sequence, CZyProxyAddress const& proxy)
    {
        // Writes straight into the table, past prepareRequest, so a test chooses the raw encoding:
        // 0 for a subscription, a positive number for a pending request, a negative one for a
        // request by a proxy that also subscribes.
        this->mListeners.insert(CZyStubBase::Listener(id, sequence, proxy));
    }
    void answer(int id)
    {
        // Base is a template parameter, so inherited members need "this->" to be found. Without a
        // listener nothing is sent, and the test sees an empty list.
        int const first = this->findFirstListener(id);
        if (first >= 0)
        {
            this->sendResponseNotification(
                first, new sbtest::CValueEvent(this->mListeners[static_cast<std::size_t>(first)].mProxy,
                                               ZyServices::RESULT_OK, id, 0));
        }
    }
    // Listeners as "<id hex>,<sequence>,<ctx>/<index>".
    std::vector<std::string> table() const
    {
        // Follows the table's own iteration order, so comparing the result checks the sorting as
        // well as the content.
        std::vector<std::string> out;
        for (CZyStubBase::Listener const& l : this->mListeners)
        {
            out.push_back(modeltest::hex(static_cast<std::uint32_t>(l.mUpdateId)) + "," + std::to_string(l.mSequence) +
                          "," + tbAddress(l.mProxy));
        }
        return out;
    }
    // Runs a request up to its deferral and returns the deferral id. prepareRequest has to come
    // first, since unblockRequest gives -1 when there is no current request.
    int defer(int sequence, CZyProxyAddress const& proxy)
    {
        CZyStubBase::Listener l(0, 0, proxy);
        this->prepareRequest(l, sequence, RESP_ECHO);
        return this->unblockRequest();
    }
    using Base::presetIdCounter;

    std::vector<std::string> sent;
    std::vector<int> cleared;
    ZyServices::DataStateType mStates[2];
};
typedef TTbRecordingStub<CZyStubBase> CTbStub;

// Adds a record of ended registrations to the recording stub, as "<session>:<update id>", where -1
// as update id stands for the whole session.
class CTbRegisterStub : public TTbRecordingStub<CZyRegisterStubBase>
{
public:
    void unRegisterAll(RegistryValue const& value) override
    {
        unregistered.push_back(std::to_string(value.mSessionId) + ":" + std::to_string(value.mUpdateId));
    }
    std::vector<std::string> unregistered;
};

// Builds a request as if sent by the given proxy. For the register stop-all, the sequence field
// holds the register id, and -1 there selects all registrations of the proxy.
std::unique_ptr<CZyServiceRequestEvent> tbRequest(ZyServices::RequestType kind, int id, CZyProxyAddress const& from,
                                                  int sequence = 0)
{
    std::unique_ptr<CZyServiceRequestEvent> e(new CZyServiceRequestEvent(
        CZyServiceProxyInfo(from, CZyComponentAddress(1, 1)), kind, static_cast<unsigned int>(id), 0));
    e->setRequestSequenceNumber(static_cast<std::uint32_t>(sequence));
    return e;
}

// Named in ascending order of context id, then index, so an expected fan-out by address reads P,
// Q, R, S, T.
CZyProxyAddress const P(1, 2), Q(1, 5), R(2, 1), S(2, 9), T(3, 0);
} // namespace

// Inserts listeners out of order and compares both the sending order and what the table keeps:
// pending requests go, subscriptions stay.
TEST_F(FrameworkTest, StubFanOutOrderAndTheKeptSubscription)
{
    CTbStub stub;
    stub.add(RESP_ECHO, 7, T);
    stub.add(RESP_ECHO, 0, R);
    stub.add(RESP_ECHO, 3, S);
    stub.add(RESP_ECHO, 0, Q);
    stub.add(RESP_ECHO, 0, P);
    // P is subscribed through the line above and now also has request 9 open. It must get a single
    // event, with sequence 9, and be left with its plain subscription.
    stub.add(RESP_ECHO, -9, P);
    stub.add(RESP_EVENT, 0, T);
    // Subscribed requesters first, then subscriptions by context id and
    // index, then pending requests, smallest sequence first.
    stub.answer(RESP_ECHO);
    // P's request leads, Q and R follow as subscribers with 0, and the pending requests come last,
    // S with 3 before T with 7. T's RESP_EVENT entry is untouched, as it belongs to another id.
    EXPECT_EQ(std::vector<std::string>({"1/2#9", "1/5#0", "2/1#0", "2/9#3", "3/0#7"}), stub.sent);
    EXPECT_EQ(std::vector<std::string>({"80000000,0,1/2", "80000000,0,1/5", "80000000,0,2/1", "80000001,0,3/0"}),
              stub.table());

    // Attribute notifications reach every listener and keep them.
    stub.sent.clear();
    stub.add(sbtest::ATTR_A, 0, R);
    stub.add(sbtest::ATTR_A, 0, P);
    // Data notifications leave the entries alone, so the four left over from above and these two
    // make six. P is served before R although R was added first.
    stub.sendDataNotification(stub.findFirstListener(sbtest::ATTR_A),
                              new sbtest::CValueEvent(P, ZyServices::RESULT_DATA_OK, sbtest::ATTR_A, 1));
    EXPECT_EQ(std::vector<std::string>({"1/2#0", "2/1#0"}), stub.sent);
    EXPECT_EQ(6u, stub.table().size());
}

// Each case runs on its own stub and is then compared on three lists: events sent, table left and
// ids reported as cleared. An empty expected list is a check too, namely that nothing happened.
TEST_F(FrameworkTest, StubSequenceEncodingAndCleanUp)
{
    struct SCase
    {
        char const* name;
        std::function<void(CTbStub&)> run;
        std::vector<std::string> sent;
        std::vector<std::string> table;
        std::vector<int> cleared;
    };
    SCase const cases[] = {
        {"a subscribed requester's sequence is negated and answered once",
         [](CTbStub& s)
         {
             s.add(RESP_ECHO, 0, P);
             CZyStubBase::Listener l(0, 0, P);
             s.prepareRequest(l, 5, RESP_ECHO);
             // The sign records that P is subscribed as well, so the answer goes out once, as 5
             // and not also as 0, and the entry falls back to 0.
             EXPECT_EQ(-5, l.mSequence);
             s.answer(RESP_ECHO);
         },
         {"1/2#5"},
         {"80000000,0,1/2"},
         {}},
        {"sequence 1 of a subscribed requester is stored positive and answered once",
         [](CTbStub& s)
         {
             s.add(RESP_ECHO, 0, P);
             CZyStubBase::Listener l(0, 0, P);
             s.prepareRequest(l, 1, RESP_ECHO);
             // The exception to the negation: 1 keeps its sign, yet P must still be answered once
             // and its subscription must remain.
             EXPECT_EQ(1, l.mSequence);
             s.answer(RESP_ECHO);
         },
         {"1/2#1"},
         {"80000000,0,1/2"},
         {}},
        {"subscriptions never make an id busy",
         [](CTbStub& s)
         {
             s.add(RESP_ECHO, 0, P);
             // Busy means an entry with a sequence other than 0, so P's subscription doesn't count
             // but Q's request 4 does.
             EXPECT_FALSE(s.isBusy(RESP_ECHO));
             s.add(RESP_ECHO, 4, Q);
             EXPECT_TRUE(s.isBusy(RESP_ECHO));
         },
         {},
         {"80000000,0,1/2", "80000000,4,1/5"},
         {}},
        {"the last subscriber's stop is reported once, a non-subscriber's stop does nothing",
         [](CTbStub& s)
         {
             s.add(RESP_EVENT, 0, P);
             s.add(RESP_EVENT, 0, Q);
             // R never subscribed and P leaves Q behind, so neither stop reports anything. Q's
             // first stop empties the id and reports it; the second finds nothing left.
             s.stopNotify(*tbRequest(ZyServices::REQUEST_STOP_NOTIFY, RESP_EVENT, R));
             s.stopNotify(*tbRequest(ZyServices::REQUEST_STOP_NOTIFY, RESP_EVENT, P));
             s.stopNotify(*tbRequest(ZyServices::REQUEST_STOP_NOTIFY, RESP_EVENT, Q));
             s.stopNotify(*tbRequest(ZyServices::REQUEST_STOP_NOTIFY, RESP_EVENT, Q));
         },
         {},
         {},
         {RESP_EVENT}},
        {"a departed proxy's request stays busy and its answer is dropped",
         [](CTbStub& s)
         {
             s.add(RESP_ECHO, 0, Q);
             CZyStubBase::Listener l(0, 0, P);
             s.prepareRequest(l, 2, RESP_ECHO);
             // Closes the handling of request 2 before P departs, so the busy state rests on the
             // table entry alone.
             s.clearCurrentRequest();
             s.add(sbtest::ATTR_A, 0, P);
             s.stopAllNotify(*tbRequest(ZyServices::REQUEST_STOP_ALL_NOTIFY, 0, P));
             // The implementation still owes an answer, so the id has to stay busy after P is
             // gone. Answering removes the entry and reaches Q alone; ATTR_A, which had no other
             // listener, is the one id reported.
             EXPECT_TRUE(s.isBusy(RESP_ECHO));
             s.answer(RESP_ECHO);
             EXPECT_FALSE(s.isBusy(RESP_ECHO));
         },
         {"1/5#0"},
         {"80000000,0,1/5"},
         {sbtest::ATTR_A}},
        {"a departed subscribed requester keeps its request pending without address",
         [](CTbStub& s)
         {
             s.add(RESP_ECHO, 0, P);
             CZyStubBase::Listener l(0, 0, P);
             s.prepareRequest(l, 6, RESP_ECHO);
             // The stored -6 becomes a plain pending 6 whose address is wiped and prints as
             // 32767/-1. RESP_ECHO isn't reported as cleared, because an entry for it remains.
             s.stopAllNotify(*tbRequest(ZyServices::REQUEST_STOP_ALL_NOTIFY, 0, P));
         },
         {},
         {"80000000,6,32767/-1"},
         {}},
        {"an unknown deferral id changes nothing",
         [](CTbStub& s)
         {
             s.add(RESP_ECHO, 0, P);
             // No deferral 99 exists, so no request becomes current, and the -1 below shows it.
             s.prepareResponse(99);
             EXPECT_EQ(-1, s.unblockRequest());
         },
         {},
         {"80000000,0,1/2"},
         {}},
    };
    for (SCase const& c : cases)
    {
        CTbStub stub;
        c.run(stub);
        EXPECT_EQ(c.sent, stub.sent) << c.name;
        EXPECT_EQ(c.table, stub.table()) << c.name;
        EXPECT_EQ(c.cleared, stub.cleared) << c.name;
    }
}

// Removes one proxy from many ids in a single call. Every id that P held alone must be reported,
// and the shared one must not be.
TEST_F(FrameworkTest, StubStopAllReportsEveryIdThatLostItsLastListener)
{
    CTbStub stub;
    // Large enough that a small fixed limit on the ids collected in one pass would show up as a
    // short list.
    int const ids = 200;
    for (int i = 0; i < ids; ++i)
    {
        stub.add(static_cast<int>(0x80000100u) + i, 0, P);
    }
    stub.add(RESP_EVENT, 0, P);
    // Q keeps RESP_EVENT alive, so it must be absent from the cleared ids and be the last entry in
    // the table.
    stub.add(RESP_EVENT, 0, Q);
    stub.stopAllNotify(*tbRequest(ZyServices::REQUEST_STOP_ALL_NOTIFY, 0, P));
    EXPECT_EQ(static_cast<std::size_t>(ids), stub.cleared.size());
    EXPECT_EQ(stub.cleared.end(), std::find(stub.cleared.begin(), stub.cleared.end(), RESP_EVENT));
    EXPECT_EQ(std::vector<std::string>({"80000001,0,1/5"}), stub.table());
}

// Presets the counter near its upper end to force the wrap. Ids restart at 1 and skip those still
// held by a deferral or a session.
TEST_F(FrameworkTest, DeferralAndSessionIdsWrapPastIdsInUse)
{
    CTbStub stub;
    EXPECT_EQ(1, stub.defer(3, P));
    EXPECT_EQ(2, stub.defer(4, Q));
    // The counter holds the last id given out, so the next is 0x7FFFFFFF, and the one after wraps
    // to 1, passes 1 and 2, and lands on 3.
    stub.presetIdCounter(0x7FFFFFFE);
    EXPECT_EQ(0x7FFFFFFF, stub.defer(5, R));
    // 1 and 2 are still deferred.
    EXPECT_EQ(3, stub.defer(6, S));
    // Resuming deferral 1 frees its id, so after the next wrap 1 is handed out again.
    stub.prepareResponse(1);
    stub.presetIdCounter(0x7FFFFFFF);
    EXPECT_EQ(1, stub.defer(7, T));

    // Sessions share the counter and are skipped the same way.
    CTbRegisterStub reg;
    CZyStubBase::Listener l(0, 0, P);
    EXPECT_EQ(1, reg.setUpdateIDNotification(l, 4, RESP_EVENT));
    EXPECT_EQ(2, reg.defer(3, Q));
    // Session 1 and deferral 2 are both in use, so the wrapped counter has to pass over either
    // kind before it gives 3.
    reg.presetIdCounter(0x7FFFFFFF);
    CZyStubBase::Listener m(0, 0, R);
    EXPECT_EQ(3, reg.setUpdateIDNotification(m, 1, RESP_EVENT));
}

// Runs each case on a new register stub, so session ids start at 1 again and the expected strings
// can name them.
TEST_F(FrameworkTest, RegisterStubSessions)
{
    struct SCase
    {
        char const* name;
        std::function<void(CTbRegisterStub&)> run;
        std::vector<std::string> sent;
        std::vector<std::string> unregistered;
    };
    SCase const cases[] = {
        {"one register id of one proxy is one session, two ids two sessions",
         [](CTbRegisterStub& s)
         {
             CZyStubBase::Listener a(0, 0, P), b(0, 0, P), c(0, 0, P);
             s.prepareRegister(a, 4, RESP_ECHO);
             int const first = s.getCurrentSession();
             // Same proxy and register id but another update id: the session is found again.
             // Register id 5 then opens a second one, which makes two registrations.
             s.prepareRegister(b, 4, RESP_EVENT);
             EXPECT_EQ(first, s.getCurrentSession());
             s.prepareRegister(c, 5, RESP_ECHO);
             EXPECT_NE(first, s.getCurrentSession());
             EXPECT_EQ(2u, s.getRegistrations().size());
         },
         {},
         {}},
        {"stop-all with -1 ends the proxy's registrations in ascending order, others stay",
         [](CTbRegisterStub& s)
         {
             CZyStubBase::Listener a(0, 0, P), b(0, 0, P), c(0, 0, Q);
             // Register id 7 of P gets session 1 and register id 2 gets session 2; Q's
             // registration is session 3.
             s.setUpdateIDNotification(a, 7, RESP_EVENT);
             s.setUpdateIDNotification(b, 2, RESP_EVENT);
             s.setUpdateIDNotification(c, 2, RESP_EVENT);
             // The order follows the register ids, not the sessions: 2 comes before 7, so "2:-1"
             // is reported ahead of "1:-1". Q uses register id 2 as well but is another proxy, so
             // it stays.
             s.stopAllRegisterNotify(*tbRequest(ZyServices::REQUEST_STOP_ALL_REGISTER_NOTIFY, 0, P, -1));
             EXPECT_EQ(1u, s.getRegistrations().size());
         },
         {},
         {"2:-1", "1:-1"}},
        {"stop-all for an unknown register id reports (-1, -1)",
         [](CTbRegisterStub& s)
         { s.stopAllRegisterNotify(*tbRequest(ZyServices::REQUEST_STOP_ALL_REGISTER_NOTIFY, 0, P, 9)); },
         {},
         {"-1:-1"}},
        {"the next answer reaches the active sessions that subscribed, once for a positive register id",
         [](CTbRegisterStub& s)
         {
             CZyStubBase::Listener a(0, 0, P), b(0, 0, Q), c(0, 0, R), d(0, 0, S);
             int const sa = s.setUpdateIDNotification(a, 3, RESP_EVENT);
             int const sb = s.setUpdateIDNotification(b, 4, RESP_ECHO);
             int const sc = s.setUpdateIDNotification(c, 0, RESP_EVENT);
             s.setUpdateIDNotification(d, 5, RESP_EVENT);
             // With no active session there is nothing to arm, and the lookup below finds no
             // listener even though three sessions subscribed to the event.
             s.prepareNextAnswer(RESP_EVENT);
             EXPECT_EQ(-1, s.findFirstListener(RESP_EVENT));
             s.addActiveSession(sa);
             // Active, but subscribed to RESP_ECHO, so Q gets nothing. S has the reverse: it
             // subscribed to the event, but its session is never made active.
             s.addActiveSession(sb);
             s.addActiveSession(sc);
             // Adding the session of P a second time must not bring it a second answer.
             s.addActiveSession(sa);
             s.prepareNextAnswer(RESP_EVENT);
             // Allowed before the answer, because prepareNextAnswer has already put the chosen
             // sessions into the listener table. R goes first with 0, then P with its register id
             // 3 as the sequence, used up by this one answer.
             s.clearActiveSessions();
             s.answer(RESP_EVENT);
             // Register id 0 stays a subscription for the fan-out.
             EXPECT_EQ(std::vector<std::string>({"80000001,0,2/1"}), s.table());
         },
         {"2/1#0", "1/2#3"},
         {}},
        {"a stopped session subscription gets nothing",
         [](CTbRegisterStub& s)
         {
             CZyStubBase::Listener a(0, 0, P);
             int const session = s.setUpdateIDNotification(a, 3, RESP_EVENT);
             // Returns the session the subscription belonged to; register id 8 was never used, so
             // the next call gives -1.
             EXPECT_EQ(session, s.clearUpdateIDNotification(a, 3, RESP_EVENT));
             EXPECT_EQ(-1, s.clearUpdateIDNotification(a, 8, RESP_EVENT));
             // The session can still be made active, but without its subscription
             // prepareNextAnswer has nothing to add for it.
             s.addActiveSession(session);
             s.prepareNextAnswer(RESP_EVENT);
             s.answer(RESP_EVENT);
         },
         {},
         {}},
    };
    for (SCase const& c : cases)
    {
        CTbRegisterStub stub;
        c.run(stub);
        EXPECT_EQ(c.sent, stub.sent) << c.name;
        EXPECT_EQ(c.unregistered, stub.unregistered) << c.name;
    }
}

namespace
{
// Logs the requests it would send and the notifications it would post.
class CTbRegisterProxy : public CZyRegisterProxyBase
{
public:
    CTbRegisterProxy() : CZyRegisterProxyBase(nullptr, CZyComponentAddress(1, 1), 4, sbtest::interfaceData(), mStates)
    {
        // Set by hand since no stub ever connects. The count of 1 is the test's own hold on the
        // proxy, which destroy() gives back.
        mConnected = true;
        mInstanceCount = 1;
    }
    void processEvent(CZyProxyEvent const&) override {}
    void releaseResponse() override {}
    void sendNotificationEvent(int id, ZyServices::ResultType result, int sequence, void* consumer) override
    {
        // Nothing is posted here, so the instance that a delivered notification would give back,
        // as CIfNotification does, is released at once. Otherwise the count would stay above 1 and
        // destroy() would not be the last release.
        --mInstanceCount;
        log.push_back("n:" + std::to_string(result) + ":" + modeltest::hex(static_cast<std::uint32_t>(id)) + ":" +
                      std::to_string(sequence) + ":" + static_cast<char const*>(consumer));
    }
    void sendGenericRequestEvent(ZyServices::RequestType kind, int id) override
    {
        log.push_back("req:" + std::to_string(kind) + ":" + modeltest::hex(static_cast<std::uint32_t>(id)));
    }
    void sendGenericRegisterRequestEvent(ZyServices::RequestType kind, int id, int sequence) override
    {
        log.push_back("req:" + std::to_string(kind) + ":" + modeltest::hex(static_cast<std::uint32_t>(id)) + ":" +
                      std::to_string(sequence));
    }
    // Gives back the last instance, which ends the proxy's life. It must therefore be allocated
    // with new and not be used after this.
    void destroy() { freeProxyInstance(nullptr); }

    std::vector<std::string> log;
    ZyServices::DataStateType mStates[2];
};

// Consumers are told apart by address; the text serves the log. The arrays are not const because
// the base takes consumers as void*.
char gTbAlpha[] = "alpha";
char gTbBeta[] = "beta";
} // namespace

// Each case drives one proxy and compares its log of requests and notifications. Several cases
// empty the log after the setup, so that the register requests don't mix with the step under test.
TEST_F(FrameworkTest, RegisterProxyListeners)
{
    struct SCase
    {
        char const* name;
        std::function<void(CTbRegisterProxy&)> run;
        std::vector<std::string> log;
    };
    SCase const cases[] = {
        {"attribute and request ids are ignored",
         [](CTbRegisterProxy& p)
         {
             // Neither an attribute nor a request id can be registered for: no listener is stored,
             // and the empty log shows that no request goes out.
             p.setRegistryNotification(sbtest::ATTR_A, gTbAlpha, 1);
             p.setRegistryNotification(sbtest::REQ_ECHO, gTbAlpha, 1);
             EXPECT_TRUE(p.getRegistryListeners().empty());
         },
         {}},
        {"two consumers of one session share one register request and one stop",
         [](CTbRegisterProxy& p)
         {
             p.setRegistryNotification(RESP_EVENT, gTbAlpha, 2);
             p.setRegistryNotification(RESP_EVENT, gTbBeta, 2);
             p.clearRegistryNotification(RESP_EVENT, 2, true, gTbAlpha);
             // A divider in the log: it proves that removing alpha sent nothing while beta still
             // used the session, and that the stop came with beta's removal.
             p.log.push_back("--");
             p.clearRegistryNotification(RESP_EVENT, 2, true, gTbBeta);
         },
         {"req:261:80000001:2", "--", "req:262:80000001:2"}},
        {"answers reach the session's consumers only; a busy answer drops the refused response's listeners "
         "silently",
         [](CTbRegisterProxy& p)
         {
             p.setRegistryNotification(RESP_EVENT, gTbAlpha, 2);
             p.setRegistryNotification(RESP_EVENT, gTbBeta, 3);
             p.setRegistryNotification(RESP_ECHO, gTbBeta, 3);
             p.log.clear();
             // Session 3 selects beta alone. The next call uses session 0, which nobody
             // registered, so it adds no line.
             p.notifyRegistryListeners(RESP_EVENT, RESP_EVENT, ZyServices::RESULT_OK, 3, false);
             p.notifyRegistryListeners(RESP_EVENT, RESP_EVENT, ZyServices::RESULT_OK, 0, false);
             p.notifyRegistryListeners(RESP_EVENT, RESP_EVENT, ZyServices::RESULT_REQUEST_BUSY, 3, false);
             // Session 3's other subscription stays.
             ASSERT_EQ(2u, p.getRegistryListeners().size());
             // The busy result removed beta's listener for RESP_EVENT without telling it. Alpha in
             // session 2 and beta's RESP_ECHO listener make up the two that are left.
             EXPECT_FALSE(p.existsRegistryListener(RESP_EVENT, 3));
             EXPECT_TRUE(p.existsRegistryListener(RESP_ECHO, 3));
         },
         {"n:512:80000001:3:beta"}},
        {"clearing all with tell-stub stops every session",
         [](CTbRegisterProxy& p)
         {
             p.setRegistryNotification(RESP_EVENT, gTbAlpha, 2);
             p.log.clear();
             // One request with update id 0 and register id -1 covers all sessions, instead of a
             // stop for each; the register stub reads -1 the same way.
             p.clearAllRegistryNotifications(true);
         },
         {"req:263:0:-1"}},
        {"a consumer's listeners go without a stop request",
         [](CTbRegisterProxy& p)
         {
             p.setRegistryNotification(RESP_EVENT, gTbAlpha, 2);
             p.setRegistryNotification(RESP_ECHO, gTbAlpha, 4);
             p.log.clear();
             // Drops alpha from both its sessions, 2 and 4, and the log must stay empty although
             // each session loses its last consumer.
             p.clearSinkRegistryNotifications(gTbAlpha, true);
             EXPECT_TRUE(p.getRegistryListeners().empty());
         },
         {}},
    };
    for (SCase const& c : cases)
    {
        // A new proxy per case keeps listeners and log apart. The log is compared before
        // destroy(), as it goes with the proxy.
        CTbRegisterProxy* const proxy = new CTbRegisterProxy;
        c.run(*proxy);
        EXPECT_EQ(c.log, proxy->log) << c.name;
        proxy->destroy();
    }
}
