// The interface-watch administrator: sessions, shared name-registry
// notifications and the match lists.
#include <versions/DSIAdministratorStub.hpp>
#include <versions/DSINameregistryRxThread.hpp>

#include <transport/ZyDSIBaseThread.hpp>
#include <transport/ZyNameregistry.hpp>

#include <runtime/ZyThread.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <corekit/ZyChannelAccess.hpp>

#include <sbclient/SBClient.h>

#include <regex.h>
#include <unistd.h>

#include <cstring>

namespace
{
CZyTraceScopeDef sTraceRegister("swdl_versions_CDSIAdministratorStub", "registerDSIRegistry");
CZyTraceScopeDef sTraceInsert("swdl_versions_CDSIAdministratorStub", "insertNewSession");
CZyTraceScopeDef sTraceChange("swdl_versions_CDSIAdministratorStub", "processEvent");
CZyTraceScopeDef sTraceThread("swdl_versions_CDSIAdministratorStub", "NameregistryRxThread");
// Both functions that run on the receive thread trace under this scope, rearmWatches too. It bears
// the thread class's name, so a trace level set for the stub's own class name doesn't reach it.
CZyTraceScopeDef sTracePulse("swdl_versions_CDSINameregistryRxThread", "handleNameRegistryPulse");

// Whether name matches pattern as the registry matches: extended, unanchored.
// False also when the pattern does not compile.
bool matches(CZyString const& pattern, char const* name)
{
    regex_t re;
    if (regcomp(&re, pattern.getBuffer(), REG_EXTENDED | REG_NOSUB) != 0)
    {
        return false;
    }
    bool const hit = regexec(&re, name, 0, nullptr, 0) == 0;
    regfree(&re);
    return hit;
}

// Tells a broken pattern from one that matches nothing, since matches() gives false for both.
// processEvent needs the difference: the first gets no answer, the second may get an empty list.
bool compiles(CZyString const& pattern)
{
    regex_t re;
    if (regcomp(&re, pattern.getBuffer(), REG_EXTENDED | REG_NOSUB) != 0)
    {
        return false;
    }
    regfree(&re);
    return true;
}
} // namespace

// Wildcard for either half of a registration. insertSession compares it as text, so only this
// exact spelling counts as the wildcard; another expression that matches as much is treated as an
// ordinary pattern.
char const* const CDSIAdministratorStub::ANY = "[:alnum:]*";

// The creating thread's context is kept because change events are sent back to it: mSessions has
// no lock and is worked on there, while mWatches is shared with the receive thread and guarded by
// mWatchMutex. The listener is added before the thread starts, so an early pulse finds its
// consumer. A failed start is not final, as requestRegister tries again.
CDSIAdministratorStub::CDSIAdministratorStub(CZyNameregistry& registry)
    : mRegistry(registry), mWatchMutex(true, CZyMutex::RECURSIVE), mChannel(-1), mRegistryWatch(0),
      mRxThread(CZyThread::INVALID_CONTEXT_ID), mContextId(CZyThread::currentContextID()), mBuffer(MAX_MATCHES)
{
    CZyEvent::addListener(CZyDSIAdminEvent::sClassID, static_cast<IZyDSIAdminEventConsumer&>(*this));
    startReceiveThread();
}

// The thread goes first, so no pulse is handled by an object half taken down. The handles are
// copied under the lock and cleared after it is released, so the mutex isn't held across the
// registry calls.
CDSIAdministratorStub::~CDSIAdministratorStub()
{
    stopReceiveThread();
    CZyEvent::removeListener(CZyDSIAdminEvent::sClassID, static_cast<IZyDSIAdminEventConsumer&>(*this));
    mWatchMutex.lock();
    std::map<int, SWatchRegistration> const watches = mWatches;
    mWatches.clear();
    mWatchMutex.unlock();
    for (auto const& w : watches)
    {
        mRegistry.clearNotification(w.second.mHandle);
    }
}

// Can be called again after a failure: a channel or registry watch already held is kept and only
// what is lacking is made. The channel must exist before the thread starts, because execute()
// gives up on a negative one.
bool CDSIAdministratorStub::startReceiveThread()
{
    if (mChannel.load() < 0)
    {
        mChannel.store(plat_channel_create(PLAT_NTO_CHF_UNBLOCK));
    }
    CZyTraceScope const trace(sTraceThread);
    if (mChannel.load() < 0)
    {
        trace.sendFormattedError("creating the receive channel failed");
        return false;
    }
    mRxThread = TZyThread<CDSINameregistryRxThread>::start("NameregistryRxThread", *this);
    if (mRxThread == CZyThread::INVALID_CONTEXT_ID)
    {
        trace.sendFormattedError("starting NameregistryRxThread failed");
        return false;
    }
    // Not having this watch doesn't fail the start: match changes still arrive as pulses, only a
    // restart of the registry is not reported.
    if (mRegistryWatch <= 0)
    {
        mRegistryWatch =
            SBWatchRegistry(CZyNameregistry::path(), mChannel.load(), CZyNameregistry::PULSE_REGISTRY_BACK, 0u);
        if (mRegistryWatch <= 0)
        {
            trace.sendFormattedError("no watch on the name registry; a restart of it goes unnoticed");
            mRegistryWatch = 0;
        }
    }
    return true;
}

// Ends the thread in a fixed order: registry watch, quit message, join, channel. Does nothing when
// no thread runs, so a second call is harmless.
void CDSIAdministratorStub::stopReceiveThread()
{
    if (mRxThread == CZyThread::INVALID_CONTEXT_ID)
    {
        return;
    }
    CZyTraceScope const trace(sTraceThread);
    // No pulse of the watch once this returns: none reaches a channel that goes.
    if (mRegistryWatch > 0)
    {
        SBUnwatchRegistry(mRegistryWatch);
    }
    mRegistryWatch = 0;
    int const chid = mChannel.load();
    int coid = -1;
    if (chid >= 0 && ZyChannelAccess::attach(coid, chid, getpid(), PLAT_ND_LOCAL_NODE))
    {
        // The request is zeroed but for the quit word at its offset, which is where execute()
        // looks for it. The send goes to this process's own channel, and the thread replies before
        // it destroys that channel.
        unsigned char quit[CDSINameregistryRxThread::QUIT_SIZE] = {};
        std::uint32_t const word = CDSINameregistryRxThread::QUIT_WORD;
        std::memcpy(quit + CDSINameregistryRxThread::QUIT_WORD_OFFSET, &word, sizeof word);
        ZyChannelAccess::send(coid, quit, sizeof quit, nullptr, 0);
        plat_connect_detach(coid);
    }
    if (!CZyThread::join(mRxThread))
    {
        trace.sendFormattedError("joining NameregistryRxThread failed");
    }
    mRxThread = CZyThread::INVALID_CONTEXT_ID;
    // The thread destroys the channel on the quit request; not if it never came.
    int const left = mChannel.exchange(-1);
    if (left >= 0)
    {
        plat_channel_destroy(left);
    }
}

// Counts notifications, not sessions: two sessions that share one give 1. An entry whose re-arm
// failed stays in the map and is counted as well.
int CDSIAdministratorStub::watchCount() const
{
    mWatchMutex.lock();
    int const n = static_cast<int>(mWatches.size());
    mWatchMutex.unlock();
    return n;
}

// Joins the two halves with a dot, sets or shares a notification, then answers with the present
// matches, even when there are none. If the registry refuses the query, as for the role "(", the
// session stays registered but gets no answer.
void CDSIAdministratorStub::requestRegister(CZyString const& rolePattern, CZyString const& interfacePattern)
{
    CZyTraceScope const trace(sTraceRegister);
    int const session = getCurrentSession();
    CZyString pattern(rolePattern);
    pattern.append(".");
    pattern.append(interfacePattern);
    trace.sendFormattedMessage("[DSI Admin]registerDSIRegistry %s", pattern.getBuffer());
    if (session < 0)
    {
        return;
    }
    // The unregister also re-homes sessions that relied on this one's notification; they would
    // otherwise depend on a pattern that is about to change.
    if (mSessions.count(session) != 0)
    {
        // The same registration again: its old patterns and notification go first.
        requestUnregister(session);
    }
    // Each entry starts as its own owner; insertSession turns it into a sharer when another
    // session's pattern covers it.
    SSessionEntry const entry = {pattern, rolePattern, interfacePattern, true, session, false};
    if (mRxThread == CZyThread::INVALID_CONTEXT_ID)
    {
        startReceiveThread();
    }
    // Inserted before the query: a server that appears between the two raises a pulse, whereas in
    // the other order it could be missed.
    insertSession(session, entry);
    DSIAdmin::tInterfaceMatchList list;
    if (query(pattern, list))
    {
        answer(session, list);
    }
}

void CDSIAdministratorStub::insertSession(int session, SSessionEntry entry)
{
    // The candidates a wider registration may hold, narrowest first.
    CZyString const any(ANY);
    std::vector<CZyString> candidates{entry.mPattern};
    CZyString widened;
    if (!(entry.mRolePattern == any))
    {
        widened = any;
        widened.append(".");
        widened.append(entry.mInterfacePattern);
        candidates.push_back(widened);
    }
    if (!(entry.mInterfacePattern == any))
    {
        widened = entry.mRolePattern;
        widened.append(".");
        widened.append(any);
        candidates.push_back(widened);
    }
    // With one half already ANY, the step above has produced this same text; the duplicate costs a
    // comparison and changes nothing.
    if (!(entry.mRolePattern == any) || !(entry.mInterfacePattern == any))
    {
        widened = any;
        widened.append(".");
        widened.append(any);
        candidates.push_back(widened);
    }
    for (auto const& s : mSessions)
    {
        for (CZyString const& c : candidates)
        {
            // Cover is decided by equal text, not by comparing what two expressions accept. The
            // search ends at the first session that holds any of the candidates.
            if (s.second.mPattern == c)
            {
                entry.mOwner = false;
                // Takes the owner of the session found, not that session, so ownership stays one
                // level deep. If 2 shares the notification of 1 and 3 fits the pattern of 2, then
                // 3 is recorded under 1.
                entry.mOwnerSession = s.second.mOwnerSession;
                break;
            }
        }
        if (!entry.mOwner)
        {
            break;
        }
    }
    if (entry.mOwner)
    {
        CZyTraceScope const trace(sTraceInsert);
        // The session number is handed over as the pulse value; handleNameRegistryPulse uses it to
        // find the watch again.
        std::uint32_t const handle = mRegistry.setInterfaceMatchChangeNotification(
            entry.mPattern.getBuffer(), mChannel.load(), static_cast<std::uint32_t>(session));
        trace.sendFormattedMessage("[DSI Admin]insertNewSession %s %d", entry.mPattern.getBuffer(),
                                   static_cast<int>(handle));
        // Zero means the registry refused the pattern. The session is still stored as an owner,
        // but without a watch no change is reported for it.
        if (handle != 0u)
        {
            mWatchMutex.lock();
            mWatches[session] = SWatchRegistration{entry.mPattern, handle, mRegistry.generation()};
            mWatchMutex.unlock();
        }
    }
    mSessions[session] = entry;
}

// An unknown id is ignored and a sharer is simply dropped. Only an owner's leaving touches
// notifications.
void CDSIAdministratorStub::requestUnregister(int sessionId)
{
    auto const found = mSessions.find(sessionId);
    if (found == mSessions.end())
    {
        return;
    }
    bool const owner = found->second.mOwner;
    // Erased before the sharers are inserted again, so the leaving session's pattern is no longer
    // found as cover. The iterator is invalid from here on, which is why the owner flag was read
    // first.
    mSessions.erase(found);
    if (!owner)
    {
        return;
    }
    // Its sharers hold a notification of their own before its one goes.
    std::vector<int> sharers;
    // The ids are gathered first because the next loop erases and inserts in this same map.
    for (auto const& s : mSessions)
    {
        if (!s.second.mOwner && s.second.mOwnerSession == sessionId)
        {
            sharers.push_back(s.first);
        }
    }
    for (int sharer : sharers)
    {
        // A copy, as the stored entry is erased below. It carries mLastNonEmpty along, so the
        // session still hears of its last match going after the change of owner.
        SSessionEntry entry = mSessions[sharer];
        entry.mOwner = true;
        entry.mOwnerSession = sharer;
        mSessions.erase(sharer);
        insertSession(sharer, entry);
    }
    // Taken out at once: a re-arm in between would set it again.
    mWatchMutex.lock();
    auto const watch = mWatches.find(sessionId);
    bool const held = watch != mWatches.end();
    std::uint32_t const handle = held ? watch->second.mHandle : 0u;
    if (held)
    {
        mWatches.erase(watch);
    }
    mWatchMutex.unlock();
    if (held)
    {
        mRegistry.clearNotification(handle);
    }
}

// Runs on the receive thread. The mutex is held across the registry calls, so no session can drop
// its watch while it is being set again.
void CDSIAdministratorStub::rearmWatches()
{
    CZyTraceScope const trace(sTracePulse);
    unsigned const generation = mRegistry.reopenIfGone();
    trace.sendFormattedMessage("[DSI Admin] name registry back (handle %u): watching again", generation);
    // What the old registry held went with it; each watch is set anew, and
    // the new registry tells at once of the names that match it already.
    mWatchMutex.lock();
    for (auto& w : mWatches)
    {
        if (w.second.mHandle != 0u && w.second.mGeneration == generation)
        {
            continue; // set at the new registry already
        }
        // Stored even if the call below fails: the zero handle alone makes the test above fail, so
        // the next restart pulse tries this watch again.
        w.second.mGeneration = generation;
        w.second.mHandle = mRegistry.setInterfaceMatchChangeNotification(w.second.mPattern.getBuffer(), mChannel.load(),
                                                                         static_cast<std::uint32_t>(w.first));
        if (w.second.mHandle == 0u)
        {
            trace.sendFormattedError("[DSI Admin] watch %s not set again", w.second.mPattern.getBuffer());
        }
    }
    mWatchMutex.unlock();
}

// Leaves list untouched on failure. The registry's count may exceed what the buffer holds, so it
// is cut before the loop reads entries. mBuffer is reused by each call, which allows one query at
// a time.
bool CDSIAdministratorStub::query(CZyString const& pattern, DSIAdmin::tInterfaceMatchList& list)
{
    int count = 0;
    if (!mRegistry.getMatchInterfaceList(pattern.getBuffer(), mBuffer.data(), MAX_MATCHES, count) || count < 0)
    {
        return false;
    }
    if (count > MAX_MATCHES)
    {
        CZyTraceScope const trace(sTraceChange);
        trace.sendFormattedWarning("[DSI Admin] %d matches of %s cut at %d", count, pattern.getBuffer(),
                                   static_cast<int>(MAX_MATCHES));
        count = MAX_MATCHES;
    }
    list.clear();
    for (int i = 0; i < count; ++i)
    {
        SFNDInterfaceDescription const& d = mBuffer[static_cast<std::size_t>(i)];
        // One byte longer than the field and zeroed, so a name that fills the whole field still
        // ends in a null.
        char name[sizeof d.name + 1] = {};
        std::memcpy(name, d.name, sizeof d.name);
        list.push_back(DSIAdmin::SInterfaceMatch(CZyString(name), d.majorVersion, d.minorVersion));
    }
    return true;
}

// The session is active only around the response, which addresses this list to it alone. Noting
// whether the list was empty lets processEvent keep quiet about further empty ones.
void CDSIAdministratorStub::answer(int session, DSIAdmin::tInterfaceMatchList const& list)
{
    auto const found = mSessions.find(session);
    if (found != mSessions.end())
    {
        found->second.mLastNonEmpty = !list.empty();
    }
    addActiveSession(session);
    responseReg(list);
    clearActiveSessions();
}

// Handles a change for an owner and its sharers with one query: the owner gets the full result,
// each sharer the part its own pattern accepts. If the owner unregistered after the pulse, the
// event is dropped.
void CDSIAdministratorStub::processEvent(CZyDSIAdminEvent const& event)
{
    int const owner = static_cast<int>(event.getSession());
    auto const found = mSessions.find(owner);
    if (found == mSessions.end())
    {
        return;
    }
    DSIAdmin::tInterfaceMatchList all;
    if (!query(found->second.mPattern, all))
    {
        return;
    }
    std::vector<int> sessions;
    for (auto const& s : mSessions)
    {
        if (s.second.mOwnerSession == owner)
        {
            sessions.push_back(s.first);
        }
    }
    for (int session : sessions)
    {
        // Looked up anew for each id, so a session that has gone since the ids were gathered is
        // skipped.
        auto const entry = mSessions.find(session);
        if (entry == mSessions.end())
        {
            continue;
        }
        DSIAdmin::tInterfaceMatchList list;
        if (session == owner)
        {
            list = all;
        }
        else if (!compiles(entry->second.mPattern))
        {
            continue;
        }
        else
        {
            for (DSIAdmin::SInterfaceMatch const& m : all)
            {
                if (matches(entry->second.mPattern, m.mName.getBuffer()))
                {
                    list.push_back(m);
                }
            }
        }
        // An empty list is told once, when the last match went.
        if (!list.empty() || entry->second.mLastNonEmpty)
        {
            answer(session, list);
        }
    }
}

// Called on the receive thread, so it leaves mSessions alone: it checks the watch under the lock
// and passes the rest to the creating context as an event.
void CDSIAdministratorStub::handleNameRegistryPulse(int code, std::uintptr_t value)
{
    CZyTraceScope const trace(sTracePulse);
    if (code == CZyNameregistry::PULSE_REGISTRY_BACK)
    {
        rearmWatches();
        return;
    }
    if (code != CZyNameregistry::PULSE_MATCH_CHANGE)
    {
        trace.sendFormattedError("Pulse code %hu not handled", static_cast<unsigned short>(code));
        return;
    }
    trace.sendFormattedMessage("handleServerListNotification %x", static_cast<unsigned>(value));
    trace.sendFormattedMessage("[P] New server list for ID %i available", static_cast<int>(value));
    bool known = false;
    mWatchMutex.lock();
    // The range check comes before the cast, so a large value can't turn into a negative or
    // different session number. A value without a watch, such as a stray 777, ends here.
    known = value <= 0x7FFFFFFFu && mWatches.count(static_cast<int>(value)) != 0;
    mWatchMutex.unlock();
    if (!known)
    {
        return;
    }
    trace.sendFormattedMessage("[P] send  event for ID %i ", static_cast<int>(value));
    // Carries only the session number. The list is queried when the event is processed, so it
    // shows the state at that time.
    CZyDSIAdminEvent* const event = new CZyDSIAdminEvent(static_cast<std::uint32_t>(value));
    event->send(mContextId);
}

// Uses the process's one registry handle, so the stub shares it, and its generation, with other
// users in the process.
CDSIAdministrator::CDSIAdministrator() : mStub(CZyDSIBaseThread::sNameregistry) {}

CZyComponent* createDSIAdministrator()
{
    return new CDSIAdministrator;
}
