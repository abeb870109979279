/*
 * Gathers name and version pairs from providers and answers version requests from the merged
 * table. The first request or the startup timer begins discovery; the administrator's matches then
 * fill mClients, and connected clients are asked for their lists. Their answers update the
 * client's state and mVersions, while the heartbeat counts down unanswered requests, repeats
 * postponed ones and checks whether all connected clients are finished. Once they are, the
 * requests parked in mPending are answered under their session handles and readiness is announced.
 */
#include "GReleaseKeeper.hpp"

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <cstdlib>

namespace VI = DSYSVersionInfoClient;
namespace RK = DSYSReleaseKeeper;

namespace
{
char const kScope[] = "platform_devctrl_collect_versioninfo_CGReleaseKeeper";
CZyTraceScopeDef sConstructor(kScope, "constructor");
CZyTraceScopeDef sRequest(kScope, "request");
CZyTraceScopeDef sProcessEvent(kScope, "processEvent");
CZyTraceScopeDef sGetVersionList(kScope, "getVersionList");
CZyTraceScopeDef sReadyMode(kScope, "switchToVersionsReadyMode");
CZyTraceScopeDef sCheckAnswer(kScope, "checkAnswerFromClients");
CZyTraceScopeDef sRespond(kScope, "respondOnPendingRequests");
CZyTraceScopeDef sRequestLists(kScope, "requestVersionListsFromComponents");

char const kRolePattern[] = "[:alnum:]*";
char const kInterfacePattern[] = "DSYSVersionInfoClient";
} // namespace

CGReleaseKeeper::CGReleaseKeeper()
    : mAdmin(nullptr), mAdminConnected(false), mRegistered(false), mDiscoveryStarted(false), mVersionsReady(false),
      mStartupTimer(*this, "ReleaseKeeperStartup"), mHeartbeat(*this, "ReleaseKeeperHeartbeat")
{
    CZyTraceScope(sConstructor).sendFormattedMessage("CGReleaseKeeper()");
    // Sets the latest start of discovery: a request that arrives before the timer fires starts it
    // sooner and stops the timer.
    mStartupTimer.start(STARTUP_MS, 1);
}

CGReleaseKeeper::~CGReleaseKeeper()
{
    mStartupTimer.stop();
    mHeartbeat.stop();
    for (SVersionClient& c : mClients)
    {
        if (c.mProxy != nullptr)
            c.mProxy->freeProxy(*this);
    }
    // mAdmin is assigned in startDiscovery, so before that there is neither a notification to
    // clear nor a proxy to free.
    if (mDiscoveryStarted && mAdmin != nullptr)
    {
        mAdmin->clearNotification(DSIAdmin::UPD_ID_responseReg, *this, ADMIN_SESSION);
        mAdmin->freeProxy(*this);
    }
}

CZyVersion CGReleaseKeeper::getImplVersion()
{
    return CZyVersion(0, 1, 0);
}

// Replies at once when the table is ready; otherwise the reply comes later from
// respondOnPendingRequests. A name without an entry is answered with an empty string.
void CGReleaseKeeper::requestVersion(CZyString const& name)
{
    CZyTraceScope(sRequest).sendFormattedMessage("requestVersion(%s)", name.getBuffer());
    if (mVersionsReady)
    {
        responseVersion(versionOf(name));
        return;
    }
    deferRequest(1, name);
}

void CGReleaseKeeper::requestVersionList()
{
    CZyTraceScope(sRequest).sendFormattedMessage("requestVersionList()");
    if (mVersionsReady)
    {
        responseVersionList(versionList());
        return;
    }
    deferRequest(2, CZyString(""));
}

// Parks a request until the table is ready. The handle from unblockRequest is stored with it,
// because prepareResponse needs it later to address the reply to the right session. The parameter
// matters for type 1 alone; type 2 passes an empty string.
void CGReleaseKeeper::deferRequest(std::int32_t type, CZyString const& parameter)
{
    SPendingRequest const pending = {type, parameter, unblockRequest()};
    mPending.push_back(pending);
    if (!mDiscoveryStarted)
        startDiscovery();
}

void CGReleaseKeeper::startDiscovery()
{
    if (mDiscoveryStarted)
        return;
    mDiscoveryStarted = true;
    mStartupTimer.stop();
    mAdmin = CDSIAdminProxy::createProxy("DSIAdministrator", *this);
    // If the connection is reported while createProxy is still running, mAdmin is null at that
    // moment and registerAtAdministrator returns without effect. The flag remembers the
    // connection, so the registration is made up for here.
    if (mAdminConnected)
        registerAtAdministrator();
}

// Reached both from startDiscovery and from componentConnected; mRegistered lets one registration
// through per connection, whichever comes first.
void CGReleaseKeeper::registerAtAdministrator()
{
    if (mAdmin == nullptr || mRegistered)
        return;
    mRegistered = true;
    // The notification is set before the request goes out, so that the answer finds its listener.
    mAdmin->setNotification(DSIAdmin::UPD_ID_responseReg, *this, ADMIN_SESSION);
    mAdmin->requestRegister(ADMIN_SESSION, CZyString(kRolePattern), CZyString(kInterfacePattern));
}

// Finds a client by the address of its proxy, compared as base-class pointers. A null proxy would
// match an entry whose proxy is still null, so callers with a possibly null pointer must check it
// themselves. The position is written on a match only, and the returned pointer is valid until
// mClients next grows or shrinks.
CGReleaseKeeper::SVersionClient* CGReleaseKeeper::clientOf(CZyProxyBase const* proxy, int* position)
{
    for (std::size_t i = 0; i < mClients.size(); ++i)
    {
        if (static_cast<CZyProxyBase const*>(mClients[i].mProxy) == proxy)
        {
            if (position != nullptr)
                *position = static_cast<int>(i);
            return &mClients[i];
        }
    }
    return nullptr;
}

void CGReleaseKeeper::componentConnected(CZyProxyBase& proxy)
{
    if (dynamic_cast<CDSIAdminProxy*>(&proxy) != nullptr)
    {
        mAdminConnected = true;
        registerAtAdministrator();
        return;
    }
    SVersionClient* const client = clientOf(&proxy);
    if (client == nullptr)
        return;
    // mFinished is left alone, so a provider that reconnects after it has answered is not asked a
    // second time.
    client->mConnected = true;
    requestVersionListsFromComponents();
}

void CGReleaseKeeper::componentDisconnected(CZyProxyBase& proxy)
{
    if (dynamic_cast<CDSIAdminProxy*>(&proxy) != nullptr)
    {
        // The next connection registers again.
        mAdminConnected = false;
        mRegistered = false;
        return;
    }
    SVersionClient* const client = clientOf(&proxy);
    if (client != nullptr)
        client->mConnected = false;
}

// Brings mClients in line with the administrator's current matches: unknown names are added, names
// no longer reported are dropped, and then whoever is connected and unasked gets a request.
// Clients that stay keep their progress.
void CGReleaseKeeper::processEvent(CDSIAdminNotificationEvent const& event)
{
    CZyTraceScope const trace(sProcessEvent);
    CDSIAdminNotification const& n = event.mNotification;
    if (n.mResult != ZyServices::RESULT_OK || n.mUpdateId != DSIAdmin::UPD_ID_responseReg || n.mProxy == nullptr)
        return;
    DSIAdmin::tInterfaceMatchList const& names = n.mProxy->getReg();
    bool added = false;
    for (DSIAdmin::SInterfaceMatch const& m : names)
    {
        std::string const name = m.mName.getBuffer();
        bool known = false;
        for (SVersionClient const& c : mClients)
            known = known || c.mName == name;
        if (known)
            continue;
        if (!added)
        {
            // A new provider: the table is no longer complete.
            updateVersionsReady(false);
            added = true;
        }
        // The role is the part before the first dot: "A.B" gives "A". Without a dot, find returns
        // npos and the whole name is used.
        std::string const role = name.substr(0, name.find('.'));
        // The values follow the field order of SVersionClient, so a field inserted or moved there
        // must be matched here.
        SVersionClient client = {nullptr, name, m.mMajor, m.mMinor, false, false, COUNTDOWN, false, false, 0, RESENDS};
        mClients.push_back(client);
        std::size_t const at = mClients.size() - 1;
        // A connection may be reported from inside the creation.
        CDSYSVersionInfoClientProxy* const proxy = CDSYSVersionInfoClientProxy::createProxy(role.c_str(), *this);
        mClients[at].mProxy = proxy;
        trace.sendFormattedMessage("[RELEASEKEEPER] CLIENT %s - was added to the client list", name.c_str());
    }
    // Walks from the back, so that an erase shifts only entries that were already visited.
    for (std::size_t i = mClients.size(); i > 0; --i)
    {
        SVersionClient& c = mClients[i - 1];
        bool reported = false;
        for (DSIAdmin::SInterfaceMatch const& m : names)
            reported = reported || c.mName == m.mName.getBuffer();
        if (reported)
            continue;
        trace.sendFormattedMessage("[RELEASEKEEPER] CLIENT %s - was removed from the client list", c.mName.c_str());
        // The proxy has to be freed before the erase, which discards the pointer to it. Pairs this
        // client delivered stay in mVersions.
        if (c.mProxy != nullptr)
            c.mProxy->freeProxy(*this);
        mClients.erase(mClients.begin() + static_cast<long>(i - 1));
    }
    requestVersionListsFromComponents();
}

// Sends the first request to each client that is connected, not finished and not already waiting
// for an answer. It can therefore be called after any change to the clients without asking twice.
void CGReleaseKeeper::requestVersionListsFromComponents()
{
    CZyTraceScope const trace(sRequestLists);
    bool sent = false;
    for (SVersionClient& c : mClients)
    {
        if (!c.mConnected || c.mFinished || c.mRequestPending || c.mProxy == nullptr)
            continue;
        c.mProxy->requestVersionList(*this);
        c.mResendWait = 0;
        c.mRequestPending = true;
        c.mFinished = false;
        c.mResendScheduled = false;
        sent = true;
        trace.sendFormattedMessage("[RELEASEKEEPER] CLIENT %s - versionlist was requested...", c.mName.c_str());
    }
    // A running heartbeat already covers the new requests. If it was stopped, a collection had
    // ended or none had begun, so the table counts as incomplete again and further requests are
    // deferred.
    if (sent && !mHeartbeat.isRunning())
    {
        mHeartbeat.start(HEARTBEAT_MS, CZyTimer::CONTINUOUSLY);
        mVersionsReady = false;
    }
}

// Ends the collection for one client and restores its countdown and resend budget. Repeating it is
// harmless, which matters because a list with several entries calls it once per entry.
void CGReleaseKeeper::finish(SVersionClient& c)
{
    c.mResendWait = 0;
    c.mRequestPending = false;
    c.mResendsLeft = RESENDS;
    c.mFinished = true;
    c.mAnswerCountdown = COUNTDOWN;
    c.mResendScheduled = false;
}

void CGReleaseKeeper::store(std::string const& name, std::string const& version)
{
    // The first pair stored for a name is kept.
    mVersions.insert(std::make_pair(name, version));
}

// Takes one provider's list. An entry is either a plain version, which is stored, or a command of
// the form "@$NAME$parameter", which steers the collection. The deferred requests are not answered
// here but at a later heartbeat.
void CGReleaseKeeper::processEvent(CDSYSVersionInfoClientNotificationEvent const& event)
{
    CZyTraceScope const trace(sGetVersionList);
    CDSYSVersionInfoClientNotification const& n = event.mNotification;
    // The client stays pending after a failed result; the countdown in the heartbeat ends it
    // unless a usable answer follows.
    if (n.mResult != ZyServices::RESULT_OK)
        return;
    if (n.mUpdateId != VI::UPD_ID_responseVersionList)
    {
        trace.sendFormattedError("UNKNOWN Id for CSGVersionInfoNotificationEvent");
        return;
    }
    int position = -1;
    SVersionClient* const client = clientOf(n.mProxy, &position);
    if (client == nullptr || n.mProxy == nullptr)
        return;
    trace.sendFormattedMessage("VersionList received from proxy %p at pos %d with role %s:",
                               static_cast<void const*>(n.mProxy), position, client->mName.c_str());
    VI::tVersionInfoList const& list = n.mProxy->getVersionList();
    // An empty list is a valid answer: the client is finished and contributes nothing.
    if (list.empty())
    {
        finish(*client);
        return;
    }
    for (VI::SVersionInfoEntry const& e : list)
    {
        std::string const name = e.mVersionName.getBuffer(), version = e.mVersion.getBuffer();
        trace.sendFormattedMessage("%s -> %s", name.c_str(), version.c_str());
        // A version shorter than two characters, even an empty one, cannot equal the prefix and is
        // stored as it is.
        if (version.compare(0, 2, "@$") != 0)
        {
            trace.sendFormattedMessage("[RELEASEKEEPER] CLIENT %s - Add to Versionlist", client->mName.c_str());
            finish(*client);
            store(name, version);
            continue;
        }
        // Dropping the "@" and splitting at the last "$" turns "@$INITIALISING$2500" into
        // "$INITIALISING" and "2500". The closing "$" is needed even without a parameter:
        // "@$NOTPRESENT$" gives "$NOTPRESENT", whereas "@$NOTPRESENT" gives an empty command and
        // ends in the unknown branch.
        std::string const rest = version.substr(1);
        std::size_t const last = rest.rfind('$');
        std::string const command = rest.substr(0, last), parameter = rest.substr(last + 1);
        trace.sendFormattedMessage("Command was %s with param %s", command.c_str(), parameter.c_str());
        if (command == "$INITIALISING")
        {
            char* end = nullptr;
            unsigned long ms = std::strtoul(parameter.c_str(), &end, 10);
            // Without digits strtoul leaves end at the start, and it would wrap a negative number
            // to a huge one. Both cases become 0, which means a resend at the next heartbeat.
            if (end == parameter.c_str() || parameter[0] == '-')
                ms = 0;
            if (ms > MAX_WAIT_MS)
            {
                // The value is capped for the %d output, since an unsigned long may exceed the
                // range of int.
                trace.sendFormattedError(
                    "[RELEASEKEEPER] waittime for %s is %d ms -- should be <10 seconds!! Set to 10 seconds",
                    client->mName.c_str(), ms > 0x7FFFFFFFul ? 0x7FFFFFFF : static_cast<int>(ms));
                ms = MAX_WAIT_MS;
            }
            // The request counts as answered, but the client is not finished, so it keeps the
            // table incomplete. The heartbeat now runs down mResendWait instead of the answer
            // countdown, which is refilled for the repeated request.
            client->mRequestPending = false;
            client->mAnswerCountdown = COUNTDOWN;
            client->mResendScheduled = true;
            client->mResendWait = static_cast<std::int32_t>(ms);
            trace.sendFormattedWarning("[RELEASEKEEPER] CLIENT %s adjust Answering-TimeOut and likely slow down "
                                       "ReleaseKeeper! New waittime wanted is %d milliseconds",
                                       client->mName.c_str(), static_cast<int>(ms));
        }
        else if (command == "$ERROR")
        {
            trace.sendFormattedError("[RELEASEKEEPER] CLIENT %s Add ERROR to Versionlist: %s -> %s",
                                     client->mName.c_str(), name.c_str(), parameter.c_str());
            finish(*client);
            // The error text takes the place of the version, so requesters see it under this name.
            store(name, parameter);
        }
        else if (command == "$NOTPRESENT")
        {
            trace.sendFormattedWarning("[RELEASEKEEPER] CLIENT %s Version ist not present. Ingonre it",
                                       client->mName.c_str());
            finish(*client);
        }
        else
        {
            trace.sendFormattedError("[RELEASEKEEPER] CLIENT %s Unknown command %s", client->mName.c_str(),
                                     command.c_str());
            finish(*client);
        }
    }
}

// The startup timer begins discovery. Each heartbeat moves every connected, unfinished client one
// step on, either in its answer countdown or in its resend wait, and then tests for completion.
void CGReleaseKeeper::processEvent(CZyTimerEvent const& event)
{
    CZyTraceScope const trace(sProcessEvent);
    trace.sendFormattedMessage("processEvent(CZyTimerEvent )");
    if (event.getTimer() == &mStartupTimer)
    {
        startDiscovery();
        return;
    }
    if (event.getTimer() != &mHeartbeat)
        return;
    // Covers a heartbeat event that still arrives after the table became ready.
    if (mVersionsReady)
    {
        mHeartbeat.stop();
        trace.sendFormattedMessage("[RELEASEKEEPER] shutdown heartbeat timer.....");
        return;
    }
    for (SVersionClient& c : mClients)
    {
        // A disconnected client is skipped, so its countdown and its wait stand still until it
        // reconnects.
        if (!c.mConnected || c.mFinished)
            continue;
        if (c.mRequestPending)
        {
            // Starting at 10, eleven heartbeats bring the countdown to -1 and the twelfth gives
            // the client up. It then counts as finished, so one silent provider cannot hold back
            // all the replies.
            if (c.mAnswerCountdown == -1)
            {
                c.mRequestPending = false;
                c.mFinished = true;
                c.mAnswerCountdown = COUNTDOWN;
                trace.sendFormattedWarning("[RELEASEKEEPER] client %s didn't answer for 10 seconds... shutdown request",
                                           c.mName.c_str());
            }
            else
            {
                --c.mAnswerCountdown;
            }
        }
        else if (c.mResendScheduled)
        {
            // The wait must fall below zero before the resend: 2500 goes to 1500, 500 and -500 and
            // sends at the third heartbeat, while 1000 goes to 0 and -1000 and sends at the
            // second.
            c.mResendWait -= HEARTBEAT_MS;
            std::int32_t const left = c.mResendsLeft;
            if (left >= 0 && c.mResendWait < 0)
            {
                // mProxy cannot be null here, because a resend is scheduled only for a client that
                // was found through its non-null proxy.
                c.mProxy->requestVersionList(*this);
                c.mResendWait = 0;
                c.mResendsLeft = left - 1;
                c.mRequestPending = true;
                c.mFinished = false;
                c.mResendScheduled = false;
                trace.sendFormattedWarning("[RELEASEKEEPER] reSENT (%d left) request for VersionList to %s",
                                           static_cast<int>(left - 1), c.mName.c_str());
            }
            else if (left > 0 && c.mResendWait >= 0)
            {
                // keeps waiting
            }
            else
            {
                trace.sendFormattedError("[RELEASEKEEPER] CLIENT %s exceeds its reQuestioning cycles....",
                                         c.mName.c_str());
                // The client is given up: the budget is spent, or it stands at 0 while the wait is
                // still running. Marking it finished lets the collection complete without it.
                c.mResendsLeft = RESENDS;
                c.mRequestPending = false;
                c.mFinished = true;
                c.mResendScheduled = false;
                c.mResendWait = 0;
            }
        }
    }
    checkAnswerFromClients();
}

// Clients that are not connected do not hold up completion; neither does an empty client list. The
// heartbeat is the sole caller, so replies go out on a heartbeat and not with the last answer.
void CGReleaseKeeper::checkAnswerFromClients()
{
    bool complete = true;
    for (SVersionClient const& c : mClients)
        complete = complete && (!c.mConnected || c.mFinished);
    if (!mVersionsReady && !complete)
        return;
    CZyTraceScope(sCheckAnswer).sendFormattedMessage("[RELEASEKEEPER] all versions collected from Clients");
    switchToVersionsReadyMode();
}

void CGReleaseKeeper::switchToVersionsReadyMode()
{
    CZyTraceScope(sReadyMode).sendFormattedMessage("switchToVersionsReadyMode()");
    mHeartbeat.stop();
    // Set before the replies, so that a request arriving from now on is served directly and not
    // parked again.
    mVersionsReady = true;
    respondOnPendingRequests();
    updateVersionsReady(true);
}

void CGReleaseKeeper::respondOnPendingRequests()
{
    CZyTraceScope const trace(sRespond);
    trace.sendFormattedMessage("requests: %d", static_cast<int>(mPending.size()));
    std::vector<SPendingRequest> pending;
    // The queue is moved into a local first, so a request parked during the replies lands in the
    // emptied member and cannot invalidate the entry being processed.
    pending.swap(mPending);
    for (std::size_t i = 0; i < pending.size(); ++i)
    {
        SPendingRequest const& p = pending[i];
        CZyString const version = p.mRequestType == 1 ? versionOf(p.mParameter) : CZyString("");
        trace.sendFormattedMessage("Send response to i=%d, type=%Xh, version='%s', sessionHandle=%d",
                                   static_cast<int>(i), static_cast<unsigned>(p.mRequestType), version.getBuffer(),
                                   static_cast<int>(p.mSessionHandle));
        // Selects the session for the response call that follows, so it must come before each
        // reply.
        prepareResponse(p.mSessionHandle);
        if (p.mRequestType == 1)
            responseVersion(version);
        else if (p.mRequestType == 2)
            responseVersionList(versionList());
        else
            trace.sendFormattedError("INVALID RequestType");
    }
}

CZyString CGReleaseKeeper::versionOf(CZyString const& name) const
{
    auto const at = mVersions.find(name.getBuffer());
    return CZyString(at == mVersions.end() ? "" : at->second.c_str());
}

RK::tVersionPairList CGReleaseKeeper::versionList() const
{
    RK::tVersionPairList list;
    // The map's comparator determines the order, so the list comes out with descending names: "b"
    // before "a".
    for (auto const& v : mVersions)
        list.push_back(RK::SVersionPair(CZyString(v.first.c_str()), CZyString(v.second.c_str())));
    return list;
}

namespace releasekeeper
{
CZyComponent* createReleaseKeeper()
{
    return static_cast<CZyComponent*>(new CGReleaseKeeper);
}
} // namespace releasekeeper
