/*
 * Remembers which requester asked for which function of which FBlock instance, and works out from
 * an answer who has to receive it. The table holds one entry per 32-bit key, sorted by key, and
 * each entry lists its sessions. processMessage() adds sessions from requests, and
 * processSessionResponse() collects the matching requesters from them. Binary search and range
 * walks both rely on the sort order, so new entries have to go in through addSession(). Sessions
 * are not used up by an answer; they stay until a notification is cleared, the net goes off or
 * cleanup() drops them.
 */
#include <most_registry/GDispatchDataBase.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyOStream.hpp>
#include <corekit/ZySortedVector.hpp>

namespace
{
CZyTraceScopeDef sDispatchDef("sys_most_mss_NAL", "DispatchDataBase");

constexpr tZyUInt16 FUNCTION_NOTIFICATION = 0x001;
constexpr tZyUInt8 OP_SET = 0x0;
constexpr tZyUInt16 FUNCTION_CREATE_ARRAY_WINDOW = 0x090;
constexpr tZyUInt8 OP_RESULT = 0x0D;
constexpr tZyUInt32 INTERNAL_HANDLE = 0xF0000000u;

// Operation types 0 to 8 are requests and are recorded.
constexpr bool sRecorded[16] = {true, true,  true,  true,  true,  true,  true,  true,
                                true, false, false, false, false, false, false, false};

// These four helpers take a key apart: FBlock in bits 20 to 27, instance in bits 12 to 19,
// function in the low 12 bits. The key 0x02201090 is FBlock 0x22, instance 0x01, function 0x090.
tZyUInt8 fblockOf(tZyUInt32 key)
{
    return static_cast<tZyUInt8>((key >> 20) & 0xFFu);
}
tZyUInt8 instanceOf(tZyUInt32 key)
{
    return static_cast<tZyUInt8>((key >> 12) & 0xFFu);
}
tZyUInt16 functionOf(tZyUInt32 key)
{
    return static_cast<tZyUInt16>(key & 0xFFFu);
}
tZyUInt16 fblockKeyOf(tZyUInt32 key)
{
    return static_cast<tZyUInt16>((key >> 12) & 0xFFFFu);
}

// The function ids of a Notification message: big-endian u16 values from
// payload offset 3, their number ((length - 3) mod 256) / 2, for an odd
// length above 4 only.
TZyVector<tZyUInt16> notificationFunctions(CZyBuffer const& payload)
{
    TZyVector<tZyUInt16> ids;
    unsigned int const length = payload.getSize();
    // A wrong length gives an empty list, so the caller's loop changes nothing. A length of 7
    // gives (7 - 3) / 2 = 2 ids, read from offsets 3 and 5.
    if (!ZY_ASSERT_MSG(length > 4 && (length % 2) == 1, "Notification function list of wrong length"))
    {
        return ids;
    }
    tZyUInt8 const* const data = payload.getData();
    unsigned int const count = ((length - 3) % 256) / 2;
    for (unsigned int i = 0; i < count; ++i)
    {
        unsigned int const at = 3 + 2 * i;
        // The mask keeps the id inside the 12-bit function field of a key: the bytes 12 34 give
        // 0x234.
        ids.push_back(static_cast<tZyUInt16>(((data[at] << 8) | data[at + 1]) & 0xFFF));
    }
    return ids;
}

// Moves the caller's pointer past the written bytes, so that calls can follow each other to fill a
// record.
void putBigEndian(tZyUInt8*& out, tZyUInt32 value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
    {
        *out++ = static_cast<tZyUInt8>(value >> (8 * i));
    }
}
} // namespace

char const* CGDispatchSession::kindName(tZyUInt32 kind)
{
    switch (kind)
    {
    case NOTIFICATION:
        return "NOTIFICATION";
    case REQUEST:
        return "REQUEST";
    case ARRAYWINDOW:
        return "ARRAYWINDOW";
    default:
        return "INVALID";
    }
}

CGDispatchDataBase::CGDispatchDataBase(CGFBlockEntryTable const* registry) : mpRegistry(registry) {}

// Gives the first position whose key is not smaller than the one searched. That is also where a
// new key has to be inserted, and it equals the table size when all keys are smaller.
int CGDispatchDataBase::lowerBound(tZyUInt32 key) const
{
    return ZyAlgorithm::lowerBound(mEntries.data(), static_cast<int>(mEntries.size()), key,
                                   [](SKeyEntry const& e, tZyUInt32 k) { return e.key < k ? 1 : 0; });
}

int CGDispatchDataBase::findEntry(tZyUInt32 key) const
{
    int const pos = lowerBound(key);
    return pos < static_cast<int>(mEntries.size()) && mEntries[static_cast<std::size_t>(pos)].key == key ? pos : -1;
}

// Adding a session that is already there changes nothing and writes no trace, so repeated requests
// do not make the table grow.
void CGDispatchDataBase::addSession(tZyUInt32 kind, tZyUInt32 key, SDispatchRequester const& requester)
{
    CGDispatchSession const session(kind, requester);
    int const pos = lowerBound(key);
    if (pos < static_cast<int>(mEntries.size()) && mEntries[static_cast<std::size_t>(pos)].key == key)
    {
        TZyVector<CGDispatchSession>& sessions = mEntries[static_cast<std::size_t>(pos)].sessions;
        if (sessions.find(session) >= 0)
        {
            return;
        }
        sessions.push_back(session);
    }
    else
    {
        SKeyEntry entry;
        entry.key = key;
        entry.sessions.push_back(session);
        // Inserting at the lower bound keeps the table sorted.
        mEntries.insert(pos, entry);
    }
    CZyTraceScope(sDispatchDef)
        .sendFormattedMessage("[NAL-MD] New session '%s' (FBlockKey: 0x%04X, FuncID: 0x%04X, subnetAddress: 0x%04X, "
                              "ClientID: %d)",
                              CGDispatchSession::kindName(kind), fblockKeyOf(key), functionOf(key), requester.address,
                              static_cast<int>(requester.clientID));
}

void CGDispatchDataBase::processMessage(DSYSMOSTTypes::MessageType const& message)
{
    SDispatchRequester const requester = {message.sourceAddress, message.handle};
    tZyUInt16 const fblockKey = static_cast<tZyUInt16>(message.fblockID << 8 | message.instanceID);
    // Handled before the general case because it does two things: the REQUEST session brings the
    // answer back to the sender, and notificationChange() updates its subscriptions. Here instance
    // 0xFF is not expanded but stored as it stands; processSessionResponse() treats it as a
    // wildcard.
    if (message.functionID == FUNCTION_NOTIFICATION && message.opType == OP_SET)
    {
        addSession(CGDispatchSession::REQUEST, makeKey(fblockKey, FUNCTION_NOTIFICATION), requester);
        notificationChange(message, requester);
        return;
    }
    // The range test comes first, since the table has only 16 elements.
    if (message.opType >= 16 || !sRecorded[message.opType])
    {
        return;
    }
    if (message.instanceID != 0xFF)
    {
        addSession(CGDispatchSession::REQUEST, makeKey(fblockKey, message.functionID), requester);
        return;
    }
    // Without a registry the instances behind a broadcast are unknown, so nothing is recorded.
    if (mpRegistry == nullptr)
    {
        return;
    }
    // Broadcast: every instance of the FBlock that the target serves.
    for (unsigned instance = 1; instance <= 254; ++instance)
    {
        tZyUInt16 const key = static_cast<tZyUInt16>(message.fblockID << 8 | instance);
        // Several devices can be listed under one key. The walk goes through neighbouring rows and
        // so needs findKey() to give the first of them. If the target serves instances 1 and 3 of
        // FBlock 0x22, sessions are added for 0x2201 and 0x2203.
        for (int i = mpRegistry->findKey(key); i >= 0 && i < mpRegistry->size() && mpRegistry->get(i).fblockKey == key;
             ++i)
        {
            if (mpRegistry->get(i).deviceAddress == message.targetAddress)
            {
                addSession(CGDispatchSession::REQUEST, makeKey(key, message.functionID), requester);
                break;
            }
        }
    }
}

void CGDispatchDataBase::notificationChange(DSYSMOSTTypes::MessageType const& message,
                                            SDispatchRequester const& requester)
{
    tZyUInt16 const fblockKey = static_cast<tZyUInt16>(message.fblockID << 8 | message.instanceID);
    // Must come before the switch, which reads the first payload byte.
    if (message.payload.getSize() == 0)
    {
        CZyTraceScope(sDispatchDef).sendError("[NAL-MD] Wrong length in Notification Set message !!!");
        return;
    }
    switch (message.payload.getData()[0])
    {
    case 0: // set all
        // Single-function sessions of this requester are dropped first, as the one session under
        // ALL_FUNCTIONS covers them.
        deleteAllNotificationSessions(fblockKey, requester);
        addSession(CGDispatchSession::NOTIFICATION, makeKey(fblockKey, ALL_FUNCTIONS), requester);
        break;
    case 1: // set functions
        for (tZyUInt16 function : notificationFunctions(message.payload))
        {
            addSession(CGDispatchSession::NOTIFICATION, makeKey(fblockKey, function), requester);
        }
        break;
    case 2: // clear all
        deleteAllNotificationSessions(fblockKey, requester);
        break;
    case 3: // clear functions
        // Removes only sessions stored under exactly these function ids; one under ALL_FUNCTIONS
        // is left alone.
        for (tZyUInt16 function : notificationFunctions(message.payload))
        {
            deleteNotificationSessions(makeKey(fblockKey, function), requester);
        }
        break;
    default:
        break;
    }
}

// Replaces the contents of output with the requesters of all matching sessions, each once. It can
// also change the table: the result of a CreateArrayWindow adds ARRAYWINDOW sessions, so that
// later messages of the windowed function reach the same requesters.
void CGDispatchDataBase::processSessionResponse(DSYSMOSTTypes::MessageType const& message,
                                                TZyVector<SDispatchRequester>& output)
{
    output.clear();
    tZyUInt8 const f = message.fblockID;
    tZyUInt8 const i = message.instanceID;
    tZyUInt16 const n = static_cast<tZyUInt16>(message.functionID & 0xFFF);
    tZyUInt32 const reportKey = makeKey(static_cast<tZyUInt16>(f << 8 | i), n);
    // Internal messages are not passed along static routes.
    bool const internal = message.sourceAddress == 0 || message.handle == INTERNAL_HANDLE;
    bool const arrayWindow = message.functionID == FUNCTION_CREATE_ARRAY_WINDOW && message.opType == OP_RESULT;
    // New sessions are collected here and added after the loop. addSession() may insert into the
    // table being walked, which would shift entries and invalidate the references held to them.
    TZyVector<SDispatchRequester> windows;
    TZyVector<tZyUInt32> windowKeys;

    // The FBlock is the top field of the key, so its entries lie side by side: start at the
    // smallest possible key and stop at the first other FBlock.
    for (int e = lowerBound(static_cast<tZyUInt32>(f) << 20);
         e < static_cast<int>(mEntries.size()) && fblockOf(mEntries[static_cast<std::size_t>(e)].key) == f; ++e)
    {
        SKeyEntry const& entry = mEntries[static_cast<std::size_t>(e)];
        tZyUInt8 const k = instanceOf(entry.key);
        tZyUInt16 const m = functionOf(entry.key);
        bool const anyFunction = m == n || m == ALL_FUNCTIONS;
        // Three kinds of entry match: the exact key, ALL_FUNCTIONS of the same instance, and
        // instance 0 or 0xFF with this function or ALL_FUNCTIONS. A report of 0x2201, function
        // 0x234, thus also finds a session stored for 0x22FF, function 0x234.
        if (!(entry.key == reportKey || (k == i && m == ALL_FUNCTIONS) || ((k == 0 || k == 0xFF) && anyFunction)))
        {
            continue;
        }
        for (CGDispatchSession const& session : entry.sessions)
        {
            bool const route = session.getKind() == CGDispatchSession::STATIC_ROUTE;
            if (route && internal)
            {
                break;
            }
            // A requester with both a REQUEST and a NOTIFICATION session would otherwise get the
            // message twice.
            if (output.find(session.getRequester()) < 0)
            {
                output.push_back(session.getRequester());
            }
            if (arrayWindow && (route || session.getKind() == CGDispatchSession::REQUEST))
            {
                if (message.payload.getSize() == 4)
                {
                    tZyUInt8 const* const p = message.payload.getData();
                    // The last two of the four payload bytes carry the function id. The new key
                    // takes the instance k of the matched entry, not that of the report, so a
                    // session made for a wildcard instance keeps its wildcard.
                    tZyUInt16 const function = static_cast<tZyUInt16>((p[2] << 8 | p[3]) & 0xFFF);
                    windows.push_back(session.getRequester());
                    windowKeys.push_back(makeKey(static_cast<tZyUInt16>(f << 8 | k), function));
                }
                else
                {
                    CZyTraceScope(sDispatchDef)
                        .sendWarning("CGDispatchDataBase::processSessionResponse - Invalid length in "
                                     "CreateArrayWindow.Result, no dispatch entry generated !");
                }
            }
        }
    }
    for (std::size_t w = 0; w < windows.size(); ++w)
    {
        addSession(CGDispatchSession::ARRAYWINDOW, windowKeys[w], windows[w]);
    }
}

// Looks at the exact key only: a subscription under ALL_FUNCTIONS is not found when a single
// function is asked for.
bool CGDispatchDataBase::hasNotificationSession(tZyUInt16 fblockKey, tZyUInt16 functionID) const
{
    int const pos = findEntry(makeKey(fblockKey, functionID));
    if (pos < 0)
    {
        return false;
    }
    for (CGDispatchSession const& session : mEntries[static_cast<std::size_t>(pos)].sessions)
    {
        if (session.getKind() == CGDispatchSession::NOTIFICATION)
        {
            return true;
        }
    }
    return false;
}

// Takes the key by value, because a caller passes it straight from an entry that may be erased
// here. Sessions of other kinds or other requesters stay.
void CGDispatchDataBase::deleteNotificationSessions(tZyUInt32 key, SDispatchRequester const& requester)
{
    int const pos = findEntry(key);
    if (pos < 0)
    {
        return;
    }
    TZyVector<CGDispatchSession>& sessions = mEntries[static_cast<std::size_t>(pos)].sessions;
    for (int s = 0; s < static_cast<int>(sessions.size());)
    {
        CGDispatchSession const& session = sessions[static_cast<std::size_t>(s)];
        if (session.getKind() == CGDispatchSession::NOTIFICATION && session.getRequester() == requester)
        {
            CZyTraceScope(sDispatchDef)
                .sendFormattedMessage("[NAL-MD] Delete session '%s' (FBlockKey: 0x%04X, FuncID: 0x%04X, "
                                      "SubnetAddress: 0x%04X, ClientID: %d)",
                                      "NOTIFICATION", fblockKeyOf(key), functionOf(key), requester.address,
                                      static_cast<int>(requester.clientID));
            // The next session moves into this slot, so s is not advanced. The trace is written
            // first, while the session still exists.
            sessions.erase(s);
        }
        else
        {
            ++s;
        }
    }
    // An entry left without sessions is removed; deleteAllNotificationSessions() notices this by
    // the table size.
    if (sessions.empty())
    {
        mEntries.erase(pos);
    }
}

// The keys of function ids 0 to 4095 of the FBlock key are one range of the
// sorted table: walk it instead of looking each one up.
void CGDispatchDataBase::deleteAllNotificationSessions(tZyUInt16 fblockKey, SDispatchRequester const& requester)
{
    tZyUInt32 const last = makeKey(fblockKey, 0xFFF);
    int pos = lowerBound(makeKey(fblockKey, 0));
    while (pos < static_cast<int>(mEntries.size()) && mEntries[static_cast<std::size_t>(pos)].key <= last)
    {
        // A smaller table means the entry is gone and its successor now stands at pos. Advancing
        // then would skip that one, while not advancing after an entry that stayed would loop
        // forever.
        std::size_t const before = mEntries.size();
        deleteNotificationSessions(mEntries[static_cast<std::size_t>(pos)].key, requester);
        if (mEntries.size() == before)
        {
            ++pos;
        }
    }
}

void CGDispatchDataBase::onNetOff()
{
    for (SKeyEntry& entry : mEntries)
    {
        // Runs backwards so that an erase does not move sessions still to be looked at. The
        // address alone decides: below 0x1000 the session goes, whatever its kind. An entry may
        // end up empty and remain in the table, where addSession() reuses it if the key comes
        // back.
        for (int s = static_cast<int>(entry.sessions.size()) - 1; s >= 0; --s)
        {
            tZyUInt16 const address = entry.sessions[static_cast<std::size_t>(s)].getRequester().address;
            if (address < 0x1000)
            {
                CZyTraceScope(sDispatchDef)
                    .sendFormattedMessage("CGDispatchDataBase::onNetOff - Remove devID 0x%04X entry for key 0x%04X",
                                          address, entry.key);
                entry.sessions.erase(s);
            }
        }
    }
}

// Drops the sessions of FBlock keys that the given registry no longer lists. Static routes are
// kept, since they come from addStaticRoutes() and no later message would restore them.
void CGDispatchDataBase::cleanup(CGFBlockEntryTable const& registry)
{
    int pos = 0;
    while (pos < static_cast<int>(mEntries.size()))
    {
        SKeyEntry& entry = mEntries[static_cast<std::size_t>(pos)];
        if (registry.findKey(fblockKeyOf(entry.key)) < 0)
        {
            CZyTraceScope(sDispatchDef)
                .sendFormattedMessage("[NAL-MD] Delete sessions (FBlockKey: 0x%04X, FuncID: 0x%04X)",
                                      fblockKeyOf(entry.key), functionOf(entry.key));
            for (int s = static_cast<int>(entry.sessions.size()) - 1; s >= 0; --s)
            {
                if (entry.sessions[static_cast<std::size_t>(s)].getKind() != CGDispatchSession::STATIC_ROUTE)
                {
                    entry.sessions.erase(s);
                }
            }
            if (entry.sessions.empty())
            {
                mEntries.erase(pos);
                // The entry reference is invalid after the erase, and pos already names the next
                // entry, so the increment is skipped.
                continue;
            }
        }
        ++pos;
    }
}

// A route's key is used as a complete table key, including its function field. Client id 0 goes
// with each address, and adding the same routes again has no effect.
void CGDispatchDataBase::addStaticRoutes(TZyVector<SDispatchStaticRoute> const& routes)
{
    for (SDispatchStaticRoute const& route : routes)
    {
        for (tZyUInt16 address : route.addresses)
        {
            CZyTraceScope(sDispatchDef)
                .sendFormattedMessage("[NAL-MD] Adding static routing for 0x%04X to subnet 0x%04X.", route.key,
                                      address);
            SDispatchRequester const requester = {address, 0};
            addSession(CGDispatchSession::STATIC_ROUTE, route.key, requester);
        }
    }
}

void CGDispatchDataBase::dump(IZyOStream& stream) const
{
    for (SKeyEntry const& entry : mEntries)
    {
        for (CGDispatchSession const& session : entry.sessions)
        {
            // Eleven bytes are the sum of the fields below: key 4, kind 1, address 2, client id 4.
            // Key 0x02201090 is written as 02 20 10 90. An entry without sessions writes no
            // record.
            tZyUInt8 record[11];
            tZyUInt8* out = record;
            putBigEndian(out, entry.key, 4);
            putBigEndian(out, session.getKind(), 1);
            putBigEndian(out, session.getRequester().address, 2);
            putBigEndian(out, session.getRequester().clientID, 4);
            stream.write(record, sizeof record);
        }
    }
}
