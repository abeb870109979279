// The registry's devctl dispatcher and its commands.
#include "Nameregistry.hpp"

#include "Job.hpp"
#include "Log.hpp"
#include "MasterLink.hpp"
#include "NameregistryInternal.hpp"
#include "RemoteNotificationProcessor.hpp"
#include "Wire.hpp"

#include <cstdio>
#include <cstring>

using namespace Wire;

namespace
{
// nd, pid, chid, reserved and ServerId of a cached server (24 bytes).
void putCachedInfo(std::uint8_t* rec, const CachedServerInfo& c)
{
    // The fields sit at offsets 0, 4, 8 and 12 with the ServerId at 16, the same spacing
    // cmdServerInfoExtended counts on when it places companion records at 24 and 48.
    Wire::putU32(rec, c.nd);
    Wire::putU32(rec + 4, c.pid);
    Wire::putU32(rec + 8, c.chid);
    Wire::putU32(rec + 12, c.reserved);
    c.serverId.put(rec + 16);
}

// Sets the notification of each target (at 16, and at 32 for the extended
// form) and answers their ids.
template <typename Set> void replyNotificationIds(MessageContext& ctx, const std::uint8_t* req, bool extended, Set set)
{
    std::uint8_t answer[8];
    for (int i = 0; i < (extended ? 2 : 1); ++i)
    {
        // The set call returns 64 bits so that -1 stays distinct from every 32-bit notification
        // id; narrowing is done only after the sign check.
        const std::int64_t nid = set(getTarget(req + 16 + 16 * i));
        if (nid < 0)
        {
            ctx.finish(FNDInternalError);
            return;
        }
        putU32(answer + 4 * i, static_cast<std::uint32_t>(nid));
    }
    ctx.reply(FNDOK, answer, extended ? 8 : 4);
}
} // namespace

// ---- dispatcher ----

bool Nameregistry::handleDevctl(std::uint32_t code, MessageContext& ctx, ConnectionContext& cc)
{
    // The lock is held from lookup to answer, so a ServerEntry pointer or a list index found by
    // one step of a handler is not changed by another thread before the next step uses it. Only
    // the handler's own calls can make it stale.
    std::lock_guard<CZyCriticalSection> lock(mLock);
    // The ping is answered before the table is searched and before any request bytes are read, so
    // it needs no version header. It also marks the connection as a registry link, which later
    // makes the list commands leave out local servers and makes cmdAttachExtended ignore a second
    // target.
    if (code == DCMD_FND_MASTER_PING)
    {
        Log::msg(5, "%s", commandName(code));
        ctx.connection().registryLink = true;
        ctx.finish(FNDOK, true);
        return true;
    }

    // Code, handler, minimum size (-1: exactly the size in the code) and
    // the offset from which further records are read (-1: none).
    struct Command
    {
        std::uint32_t code;
        Handler handler;
        int minSize;
        int readPos;
    };
    // An exact-size row lets its handler read fixed offsets without looking at the length, which
    // is why the handlers leave that parameter unnamed. A new command whose handler reads fixed
    // offsets needs either -1 here or a minimum that covers them, unless zeros are acceptable for
    // what did not arrive.
    static const Command kCommands[] = {
        {DCMD_FND_REGISTER_INTERFACE, &Nameregistry::cmdRegister, -1, -1},
        {DCMD_FND_REGISTER_INTERFACE_GROUPID, &Nameregistry::cmdRegister, -1, -1},
        {DCMD_FND_REGISTER_INTERFACE_EX, &Nameregistry::cmdRegisterEx, 25, 24},
        {DCMD_FND_UNREGISTER_INTERFACE, &Nameregistry::cmdUnregister, -1, -1},
        {DCMD_FND_ATTACH_INTERFACE, &Nameregistry::cmdAttach, -1, -1},
        {DCMD_FND_ATTACH_INTERFACE_EXTENDED, &Nameregistry::cmdAttachExtended, -1, -1},
        {DCMD_FND_ATTACH_INTERFACE_EXTENDED_SUB, &Nameregistry::cmdAttachExtended, -1, -1},
        {DCMD_FND_DETACH_INTERFACE, &Nameregistry::cmdDetach, -1, -1},
        {DCMD_FND_GET_SERVER_INFORMATION, &Nameregistry::cmdServerInfo, -1, -1},
        {DCMD_FND_GET_SERVER_INFORMATION_EXTENDED, &Nameregistry::cmdServerInfoExtended, -1, -1},
        {DCMD_FND_NOTIFY_SERVER_DISCONNECT, &Nameregistry::cmdNotifyDisconnect, -1, -1},
        {DCMD_FND_NOTIFY_EXTENDED_SERVER_DISCONNECT, &Nameregistry::cmdNotifyDisconnect, -1, -1},
        {DCMD_FND_NOTIFY_CLIENT_DETACH, &Nameregistry::cmdNotifyDetach, -1, -1},
        {DCMD_FND_NOTIFY_EXTENDED_CLIENT_DETACH, &Nameregistry::cmdNotifyDetach, -1, -1},
        {DCMD_FND_NOTIFY_SERVER_AVAILABLE, &Nameregistry::cmdNotifyAvailable, -1, -1},
        {DCMD_FND_NOTIFY_SERVER_AVAILABLE_EX, &Nameregistry::cmdNotifyAvailableEx, 8, 8},
        {DCMD_FND_CLEAR_NOTIFICATION, &Nameregistry::cmdClear, -1, -1},
        {DCMD_FND_GET_INTERFACELIST, &Nameregistry::cmdGetList, 0, -1},
        {DCMD_FND_MATCH_INTERFACELIST, &Nameregistry::cmdMatchList, 0, -1},
        {DCMD_FND_NOTIFY_INTERFACELIST_CHANGE, &Nameregistry::cmdNotifyListChange, -1, -1},
        {DCMD_FND_NOTIFY_INTERFACELIST_MATCH, &Nameregistry::cmdNotifyListMatch, -1, -1},
        {DCMD_FND_GET_IPC_CHANNEL, &Nameregistry::cmdGetIpcChannel, 0, -1},
        {DCMD_FND_MASTER_PING_ID, &Nameregistry::cmdMasterPingId, 12, -1},
        {DCMD_FND_REGISTER_MASTER_INTERFACE_EX, &Nameregistry::cmdRegisterMasterEx, 8, 8},
    };
    const Command* command = nullptr;
    for (const Command& c : kCommands)
        if (c.code == code)
            command = &c;
    if (!command)
        return false;
    const Handler handler = command->handler;
    const int minSize = command->minSize;
    const int readPos = command->readPos;

    // The buffer is zero-filled because rows with a minimum of 0 still read fixed offsets: a
    // four-byte GET_INTERFACELIST request holds only the version, and its capacity at offset 4
    // then reads as 0. The extra byte is outside the read limit and stays zero.
    std::uint8_t req[kMaxRequestRead + 1] = {0};
    const int n = ctx.readRequest(req, kMaxRequestRead);
    if (n < 0)
    {
        ctx.finish(FNDInternalError);
        return true;
    }
    // Both version words must have arrived before they are compared. A request too short for them
    // gets the version refusal, not the size error.
    if (n < 4)
    {
        ctx.finish(FNDBadFoundationVersion);
        return true;
    }
    const std::uint16_t major = getU16(req);
    const std::uint16_t minor = getU16(req + 2);
    // The version is judged before the size, so a peer whose version has other request sizes is
    // told about the version and does not end in the general error at the bottom.
    if (major != kProtocolMajor || minor != kProtocolMinor)
    {
        Log::err("Bad protocol version %d.%d (expected %d.%d)", major, minor, kProtocolMajor, kProtocolMinor);
        ctx.finish(FNDBadFoundationVersion);
        return true;
    }
    // For REGISTER_INTERFACE_EX the minimum of 25 means that its 24 header bytes alone are
    // refused; at least one byte of a record has to follow.
    const bool sizeOk = minSize < 0 ? n == requestSize(code) : n >= minSize;
    if (sizeOk)
    {
        // Reading continues at the end of the fixed header, not at n, because the first read may
        // already have taken in some of the records. Without this, readMore would not start at the
        // first record.
        if (readPos >= 0)
            ctx.setReadPos(readPos);
        (this->*handler)(code, req, n, ctx, cc);
    }
    // This catches a wrong size, where no handler ran, as well as a handler that returned without
    // an answer, so the caller is not left waiting. DEFERRED passes because a command handed to
    // the master gets its answer later.
    if (ctx.state() != MessageContext::ANSWERED && ctx.state() != MessageContext::DEFERRED)
    {
        Log::err("Nameregistry:%d %s not answered (request of %d bytes)", __LINE__, commandName(code), n);
        ctx.finish(FNDInternalError, true);
    }
    return true;
}

// ---- commands ----

void Nameregistry::cmdRegister(std::uint32_t code, const std::uint8_t* req, int, MessageContext& ctx,
                               ConnectionContext& cc)
{
    ConnectionInfo& info = ctx.connection();
    const Descriptor d = getDescriptor(req + 4, 264);
    const std::uint32_t chid = getU32(req + 272);
    const std::uint32_t pid = getU32(req + 276);
    // The group stays -1 for the plain form and goes to addServer that way; only the GROUPID form
    // carries a group, in the four bytes at 280.
    std::int32_t gid = -1;
    if (code == DCMD_FND_REGISTER_INTERFACE_GROUPID)
    {
        gid = static_cast<std::int32_t>(getU32(req + 280));
        Log::msg(1, "*[%d] %s %s %d.%d - Group %d%s", static_cast<int>(info.number()), commandName(code), d.name,
                 d.major, d.minor, static_cast<int>(gid), isLocal(d.name) ? " [LOCAL]" : "");
    }
    else
        logCommand(1, ctx, code, d);
    if (!d.valid)
    {
        Log::err(" Interface check failed for %s %d", d.name, 0);
        ctx.finish(FNDBadArgument);
        return;
    }
    // The pid and chid in the request are taken as numbers of this node, so only a local peer may
    // register this way. Servers of another node come in through cmdRegisterMasterEx, together
    // with the id their own registry gave them.
    if (!info.isLocalPeer())
    {
        Log::err("%s not called from local node!", commandName(code));
        ctx.finish(FNDBadArgument);
        return;
    }
    ServerEntry* e = addServer(info, cc, d, pid, chid, gid, nullptr);
    if (!e)
    {
        ctx.finish(FNDBadArgument);
        return;
    }
    Log::msg(1, " SERVER_ID <%d.%d>", static_cast<int>(e->serverId.registryId), static_cast<int>(e->serverId.index));
    std::uint8_t answer[8];
    e->serverId.put(answer);
    // The caller gets its id before the server is announced: serverAdded and the report to the
    // master follow the reply.
    ctx.reply(FNDOK, answer, sizeof answer);
    serverAdded(*e);
    registerInterfacesMaster();
}

// All records share the chid and pid of the header. Each record that is read adds eight bytes to
// the answer, so the position tells the caller which record an id belongs to. If the second of
// three records is invalid, bytes 8 to 15 hold kNone twice and the first and third are still
// registered.
void Nameregistry::cmdRegisterEx(std::uint32_t code, const std::uint8_t* req, int, MessageContext& ctx,
                                 ConnectionContext& cc)
{
    ConnectionInfo& info = ctx.connection();
    const std::uint32_t chid = getU32(req + 12);
    const std::uint32_t pid = getU32(req + 16);
    const std::uint32_t count = getU32(req + 20);
    Log::msg(1, "*[%d] %s %u", static_cast<int>(info.number()), commandName(code), count);
    if (!info.isLocalPeer())
    {
        Log::err("%s not called from local node!", commandName(code));
        ctx.finish(FNDBadArgument);
        return;
    }
    for (std::uint32_t i = 0; i < count; ++i)
    {
        std::uint8_t rec[kDescriptorSize];
        // A count larger than the records sent ends here: with a count of 3 and two records, the
        // third read comes up short and the command is answered with FNDBadArgument.
        if (ctx.readMore(rec, kDescriptorSize) != kDescriptorSize)
        {
            ctx.finish(FNDBadArgument);
            return;
        }
        const Descriptor d = getDescriptor(rec, kNameBytes);
        ServerEntry* e = nullptr;
        if (!d.valid)
            Log::err(" Interface check failed for %s %d", d.name, static_cast<int>(i));
        else
            e = addServer(info, cc, d, pid, chid, -1, nullptr);
        std::uint8_t answer[8];
        if (e)
        {
            Log::msg(1, " ADDING INTERFACE %s %d.%d: <%d.%d>%s", d.name, d.major, d.minor,
                     static_cast<int>(e->serverId.registryId), static_cast<int>(e->serverId.index),
                     e->local ? " [LOCAL]" : "");
            e->serverId.put(answer);
        }
        else
            ServerId(kNone, kNone).put(answer);
        ctx.appendReply(answer, sizeof answer);
        if (e)
            serverAdded(*e);
    }
    // The call stands after the loop, so a batch of new servers leads to one run of it and not to
    // one for each record.
    registerInterfacesMaster();
    ctx.finish(FNDOK);
}

void Nameregistry::cmdUnregister(std::uint32_t code, const std::uint8_t* req, int, MessageContext& ctx,
                                 ConnectionContext& cc)
{
    const ServerId id = ServerId::get(req + 8);
    Log::msg(1, "*[%d] %s <%d.%d>", static_cast<int>(ctx.connection().number()), commandName(code),
             static_cast<int>(id.registryId), static_cast<int>(id.index));
    ServerEntry* e = mServers.findById(id);
    // Both conditions are needed. The id must be among those of this connection, so that one
    // connection cannot remove another's server, and the entry must exist because it is
    // dereferenced below.
    if (cc.servers.find(id) < 0 || !e)
    {
        ctx.finish(FNDBadArgument);
        return;
    }
    cc.servers.remove(id);
    Log::msg(1, " INTERFACE: %s %d.%d%s", e->name.getBuffer(), static_cast<int>(e->major), static_cast<int>(e->minor),
             e->local ? " [LOCAL]" : "");
    // Disconnect notifications are looked up by index and registry id together, since the index
    // alone does not identify a server when several registries give out ids. They fire while the
    // entry still exists.
    mServerDisconnect.fireAndRemoveByKey(id.index, id.registryId);
    unregisterInterfaceMaster(*e);
    // The name is copied because the list-change notifications are triggered after
    // mServers.remove(e), when e must no longer be used. Steps that read the entry, such as
    // unregisterInterfaceMaster, have to stay above that removal.
    TZyVector<CZyString> removed;
    removed.push_back(e->name);
    mServers.remove(e);
    ctx.finish(FNDOK);
    mServerListChangeNotifications.triggerRemoved(removed);
}

// The registry's own servers are tried first. With caching on, the cache then has the last word: a
// miss there is answered with FNDUnknownInterface and the master is not asked. Only with caching
// off can the request be forwarded, and then the answer is left to the job.
void Nameregistry::cmdAttach(std::uint32_t code, const std::uint8_t* req, int, MessageContext& ctx,
                             ConnectionContext& cc)
{
    const Descriptor d = getDescriptor(req + 4, kNameBytes);
    logCommand(1, ctx, code, d);
    if (!d.valid)
    {
        ctx.finish(FNDBadArgument);
        return;
    }
    std::uint8_t rec[32];
    // The answer starts as a copy of the first 32 request bytes, so a field that attach() or
    // attachCached() leaves alone goes back as the caller sent it.
    std::memcpy(rec, req, sizeof rec);
    if (ServerEntry* e = findServer(d.name, d.major, d.minor))
    {
        const std::int32_t r = attach(*e, ctx, cc, rec);
        if (r != FNDOK)
            ctx.finish(r);
        else
            ctx.reply(FNDOK, rec, sizeof rec);
        return;
    }
    if (mCaching)
    {
        const CachedServerInfo* c = findCached(d.name, d.major, d.minor);
        if (!c)
        {
            ctx.finish(FNDUnknownInterface);
            return;
        }
        attachCached(*c, d, ctx, cc, rec);
        ctx.reply(FNDOK, rec, sizeof rec);
        return;
    }
    // Forwarding needs all three: the name is not configured as local, it is configured as
    // forwarded, and the master can be reached. If one fails, the server counts as unknown.
    if (!isLocal(d.name) && isForwarded(d.name) && masterUp())
    {
        Job* job = Job::create(code, mNextJob++, req, requestSize(code), 32, ctx);
        // A "_tcp" name has an address where others have a pid, so its job is marked for
        // redirection. The flag has to be set before sendToMaster, which hands the job over.
        if (isTcpName(d.name))
            job->flags |= Job::kRedirect;
        Log::msg(1, " Forwarding %s to master JobID = %u", commandName(code), job->userValue);
        sendToMaster(job);
        return;
    }
    ctx.finish(FNDUnknownInterface);
}

// Joins an attach with notifications. If the server is known, the caller is attached and gets
// disconnect notifications; if it is neither known nor to be asked for at the master, the caller
// gets availability notifications and the result FNDUnknownInterface. The notification ids stand
// at 32 and, for the SUB form, at 36. The SUB form has a second target at 20, which moves the
// descriptor from 20 to 36.
void Nameregistry::cmdAttachExtended(std::uint32_t code, const std::uint8_t* req, int, MessageContext& ctx,
                                     ConnectionContext& cc)
{
    ConnectionInfo& info = ctx.connection();
    const bool sub = code == DCMD_FND_ATTACH_INTERFACE_EXTENDED_SUB;
    const Target first = getTarget(req + 4);
    const Target second = sub ? getTarget(req + 20) : Target();
    // A registry link gets only the first notification, even with the SUB form.
    const bool both = sub && !info.registryLink;
    const Descriptor d = getDescriptor(req + (sub ? 36 : 20), kNameBytes);
    logCommand(1, ctx, code, d);
    std::uint8_t rec[40];
    std::memcpy(rec, req, sizeof rec);
    if (!d.valid)
    {
        std::memset(rec, 0, sizeof rec);
        ctx.reply(FNDBadArgument, rec, sizeof rec);
        return;
    }
    ServerEntry* e = findServer(d.name, d.major, d.minor);
    // The cache is searched only after the registry's own servers had no match, so at most one of
    // e and c is set. The code below uses that to choose between the two.
    const CachedServerInfo* c = (!e && mCaching) ? findCached(d.name, d.major, d.minor) : nullptr;
    if (e || c)
    {
        ServerId sid;
        if (e)
        {
            const std::int32_t r = attach(*e, ctx, cc, rec);
            if (r != FNDOK)
            {
                ctx.finish(r);
                return;
            }
            sid = e->serverId;
        }
        else
            sid = c->serverId;
        const std::int64_t id1 = setServerDisconnect(info, cc, first, sid);
        // Starting at 0 matters for a registry link using the SUB form: the second call is skipped
        // by the short-circuit on both, and 0 is then answered at 36.
        std::int64_t id2 = 0;
        if (id1 < 0 || (both && (id2 = setServerDisconnect(info, cc, second, sid)) < 0))
        {
            // Nothing of the attach stays: neither the attachment nor the
            // notification that was set.
            if (id1 >= 0)
                dropNotification(cc, static_cast<std::uint32_t>(id1));
            // undoAttach reads from rec what attach() wrote there, so it has to run before the
            // record is cleared. A cached server needs no undoing, as attachCached has not run
            // yet.
            if (e)
                undoAttach(cc, rec);
            std::memset(rec, 0, 32);
            putU32(rec + 32, kNone);
            if (sub)
                putU32(rec + 36, kNone);
            ctx.reply(FNDInternalError, rec, sizeof rec);
            return;
        }
        putU32(rec + 32, static_cast<std::uint32_t>(id1));
        if (sub)
            putU32(rec + 36, static_cast<std::uint32_t>(id2));
        // The cached attachment is made last, once the notifications are in place, so the failure
        // branch above has nothing of it to take back.
        if (c)
            attachCached(*c, d, ctx, cc, rec);
        ctx.reply(FNDOK, rec, sizeof rec);
        return;
    }
    if (!isLocal(d.name) && isForwarded(d.name) && masterUp())
    {
        attachThroughMaster(code, req, ctx, cc, d, first, second, both);
        return;
    }
    // Here the caller is told that the server is unknown and is given a way to hear when it comes.
    // FNDUnknownInterface together with an id at 32 is therefore the regular answer of this
    // branch, not a failure to set the notification.
    std::uint32_t id1 = 0;
    const std::int32_t r = setServerAvailable(info, cc, first, d, &id1);
    if (r != FNDOK)
    {
        std::memset(rec, 0, sizeof rec);
        ctx.reply(r, rec, sizeof rec);
        return;
    }
    // Only the attachment part is cleared; the ids from 32 on are written separately.
    std::memset(rec, 0, 32);
    putU32(rec + 32, id1);
    std::int32_t result = FNDUnknownInterface;
    if (both)
    {
        std::uint32_t id2 = 0;
        if (setServerAvailable(info, cc, second, d, &id2) != FNDOK)
        {
            // The caller gets both notifications or none. When the second cannot be set, the first
            // is removed, both ids become kNone and the result changes to FNDInternalError.
            dropNotification(cc, id1);
            putU32(rec + 32, kNone);
            putU32(rec + 36, kNone);
            result = FNDInternalError;
        }
        else
            putU32(rec + 36, id2);
    }
    ctx.reply(result, rec, sizeof rec);
}

void Nameregistry::cmdDetach(std::uint32_t code, const std::uint8_t* req, int, MessageContext& ctx,
                             ConnectionContext& cc)
{
    const ClientId id = ClientId::get(req + 8);
    Log::msg(1, "*[%d] %s <%d.%d>", static_cast<int>(ctx.connection().number()), commandName(code),
             static_cast<int>(id.registryId), static_cast<int>(id.index));
    const int at = findClient(id);
    const bool held = cc.clients.find(id) >= 0;
    // With caching on, a detach succeeds whatever the id. With caching off, the client must be
    // held by this connection and also be listed in mClients, so a client that belongs to another
    // connection is not removed.
    const bool detached = mCaching || (held && at >= 0);
    if (detached)
    {
        mClientDetach.fireAndRemoveByKey(id.index, id.registryId);
        // The position is looked up again after the notifications have fired instead of reusing
        // the earlier one, so the erase does not depend on mClients having stayed as it was.
        const int now = findClient(id);
        if (now >= 0)
            mClients.erase(now);
    }
    // The master hears of it too, only for a client this connection
    // attached: one client never detaches another's attachment there.
    if (masterUp() && (mCaching || !detached) && held)
        sendToMaster(Job::create(code, mNextJob++, req, requestSize(code), 0));
    cc.clients.remove(id);
    ctx.finish(detached ? FNDOK : FNDInvalidClientID);
}

// Answers where a server is without attaching: no client entry is made and the connection is not
// changed.
void Nameregistry::cmdServerInfo(std::uint32_t code, const std::uint8_t* req, int, MessageContext& ctx,
                                 ConnectionContext&)
{
    ConnectionInfo& info = ctx.connection();
    const Descriptor d = getDescriptor(req + 4, kNameBytes);
    logCommand(1, ctx, code, d);
    if (!d.valid)
    {
        ctx.finish(FNDBadArgument);
        return;
    }
    std::uint8_t rec[24];
    std::memcpy(rec, req, sizeof rec);
    if (const ServerEntry* e = findServer(d.name, d.major, d.minor))
    {
        putEntryInfo(rec, *e, info);
        ctx.reply(FNDOK, rec, sizeof rec);
        return;
    }
    // Unlike in cmdAttach, the cache is searched without regard to mCaching, and a miss goes on to
    // the master.
    if (const CachedServerInfo* c = findCached(d.name, d.major, d.minor))
    {
        putCachedInfo(rec, *c);
        ctx.reply(FNDOK, rec, sizeof rec);
        return;
    }
    if (!isLocal(d.name) && isForwarded(d.name) && masterUp())
    {
        Job* job = Job::create(code, mNextJob++, req, requestSize(code), 24, ctx);
        if (isTcpName(d.name))
            job->flags |= Job::kRedirect;
        // The name and version are kept under the job's number so that they can be found again
        // when the answer comes. They are stored before the job is sent, because it may be
        // finished at any time after that. The target is empty, as the plain form carries none.
        mPendingServerInfo[job->userValue] = PendingServerInfo{d.name, d.major, d.minor, Target()};
        Log::msg(1, " Forwarding %s to master JobID = %u", commandName(code), job->userValue);
        sendToMaster(job);
        return;
    }
    ctx.finish(FNDUnknownInterface);
}

// The 80-byte answer has room for three servers of 24 bytes each, at 0, 24 and 48, followed by the
// notification id at 72. For the name "radio" these are "radio", "radio_tcp" and "radio_ipc" in
// the same version. Companions are looked up where the server itself was found: among the
// registered servers or in the cache, not mixed.
void Nameregistry::cmdServerInfoExtended(std::uint32_t code, const std::uint8_t* req, int, MessageContext& ctx,
                                         ConnectionContext& cc)
{
    ConnectionInfo& info = ctx.connection();
    const Target target = getTarget(req + 4);
    const Descriptor d = getDescriptor(req + 20, kNameBytes);
    logCommand(1, ctx, code, d);
    if (!d.valid)
    {
        ctx.finish(FNDBadArgument);
        return;
    }
    std::uint8_t rec[80];
    std::memcpy(rec, req, sizeof rec);
    // Each suffix adds four characters, so a name of 251 gives companions of 255. For longer names
    // the companions are not looked up, and the names built below are not used.
    const bool companions = std::strlen(d.name) <= 251;
    char tcpName[kNameBytes + 8], ipcName[kNameBytes + 8];
    std::snprintf(tcpName, sizeof tcpName, "%s_tcp", d.name);
    std::snprintf(ipcName, sizeof ipcName, "%s_ipc", d.name);
    ServerId found;
    // The "_ipc" companion answers only its port and id.
    auto ipcPart = [&rec]()
    {
        // Offsets 48 and 52 are the nd and pid of the third record. They are cleared after the
        // record has been filled, which leaves the chid at 56 and the ServerId at 64.
        putU32(rec + 48, 0);
        putU32(rec + 52, 0);
    };
    if (const ServerEntry* e = findServer(d.name, d.major, d.minor))
    {
        putEntryInfo(rec, *e, info);
        found = e->serverId;
        if (const ServerEntry* tcp = companions ? findServer(tcpName, d.major, d.minor) : nullptr)
            putEntryInfo(rec + 24, *tcp, info);
        else
            std::memset(rec + 24, 0, 24);
        if (const ServerEntry* ipc = companions ? findServer(ipcName, d.major, d.minor) : nullptr)
        {
            putEntryInfo(rec + 48, *ipc, info);
            ipcPart();
        }
    }
    else if (const CachedServerInfo* c = findCached(d.name, d.major, d.minor))
    {
        putCachedInfo(rec, *c);
        found = c->serverId;
        if (const CachedServerInfo* tcp = companions ? findCached(tcpName, d.major, d.minor) : nullptr)
            putCachedInfo(rec + 24, *tcp);
        else
            std::memset(rec + 24, 0, 24);
        if (const CachedServerInfo* ipc = companions ? findCached(ipcName, d.major, d.minor) : nullptr)
        {
            putCachedInfo(rec + 48, *ipc);
            ipcPart();
        }
    }
    else if (!isLocal(d.name) && isForwarded(d.name) && masterUp())
    {
        // The context and the client's target go along with the request, so the method returns
        // here without an answer and without setting a notification.
        const std::uint32_t job = requestServerInfoExtended(d, target, &ctx);
        Log::msg(1, " Forwarding %s to master JobID = %u", commandName(code), job);
        return;
    }
    else
    {
        ctx.finish(FNDUnknownInterface);
        return;
    }
    // A target code of 0 means that no notification is wanted, and kNone is answered. A
    // notification that could not be set is answered the same way: the server information is still
    // good, so the result stays FNDOK.
    std::uint32_t nid = kNone;
    if (target.code != 0)
    {
        const std::int64_t id = setServerDisconnect(info, cc, target, found);
        if (id >= 0)
            nid = static_cast<std::uint32_t>(id);
    }
    putU32(rec + 72, nid);
    ctx.reply(FNDOK, rec, sizeof rec);
}

void Nameregistry::cmdNotifyDisconnect(std::uint32_t code, const std::uint8_t* req, int, MessageContext& ctx,
                                       ConnectionContext& cc)
{
    const ServerId id = ServerId::get(req + 8);
    const bool extended = code == DCMD_FND_NOTIFY_EXTENDED_SERVER_DISCONNECT;
    Log::msg(2, "*[%d] %s: <%d.%d>", static_cast<int>(ctx.connection().number()), commandName(code),
             static_cast<int>(id.registryId), static_cast<int>(id.index));
    // The ServerId at 8 is shared by the targets; only the target differs from one call to the
    // next.
    replyNotificationIds(ctx, req, extended,
                         [&](const Target& target) { return setServerDisconnect(ctx.connection(), cc, target, id); });
}

void Nameregistry::cmdNotifyDetach(std::uint32_t code, const std::uint8_t* req, int, MessageContext& ctx,
                                   ConnectionContext& cc)
{
    const ClientId id = ClientId::get(req + 8);
    const bool extended = code == DCMD_FND_NOTIFY_EXTENDED_CLIENT_DETACH;
    Log::msg(2, "*[%d] %s: <%d.%d>", static_cast<int>(ctx.connection().number()), commandName(code),
             static_cast<int>(id.registryId), static_cast<int>(id.index));
    replyNotificationIds(ctx, req, extended,
                         [&](const Target& target) { return setClientDetach(ctx.connection(), cc, target, id); });
}

void Nameregistry::cmdNotifyAvailable(std::uint32_t code, const std::uint8_t* req, int, MessageContext& ctx,
                                      ConnectionContext& cc)
{
    const Descriptor d = getDescriptor(req + 20, kNameBytes);
    logCommand(2, ctx, code, d);
    if (!d.valid)
    {
        ctx.finish(FNDBadArgument);
        return;
    }
    std::uint32_t id = 0;
    const std::int32_t r = setServerAvailable(ctx.connection(), cc, getTarget(req + 4), d, &id);
    if (r != FNDOK)
    {
        ctx.finish(r);
        return;
    }
    std::uint8_t answer[4];
    putU32(answer, id);
    ctx.reply(FNDOK, answer, sizeof answer);
    // This follows the reply, so the caller's id is handed over before server-connect
    // notifications go out.
    sendServerConnectNotifications();
}

// Each record has 280 bytes: a word of the caller's own, the target at 4 and the descriptor at 20.
// The answer pairs that first word, unchanged, with the notification id, so the caller can match
// the two. A bad descriptor or a refused notification gives kNone for its record and the loop goes
// on.
void Nameregistry::cmdNotifyAvailableEx(std::uint32_t code, const std::uint8_t* req, int, MessageContext& ctx,
                                        ConnectionContext& cc)
{
    const std::uint32_t count = getU32(req + 4);
    Log::msg(2, "*[%d] %s %u", static_cast<int>(ctx.connection().number()), commandName(code), count);
    for (std::uint32_t i = 0; i < count; ++i)
    {
        std::uint8_t rec[280];
        if (ctx.readMore(rec, sizeof rec) != static_cast<int>(sizeof rec))
        {
            ctx.finish(FNDBadArgument);
            return;
        }
        const Descriptor d = getDescriptor(rec + 20, kNameBytes);
        std::uint32_t id = kNone;
        if (d.valid)
        {
            logCommand(2, ctx, code, d);
            // A separate variable takes the id, so that id keeps kNone when the call is refused,
            // whatever it left in set.
            std::uint32_t set = 0;
            if (setServerAvailable(ctx.connection(), cc, getTarget(rec + 4), d, &set, false) == FNDOK)
                id = set;
        }
        else
            Log::err(" Interface check failed for %s %d", d.name, static_cast<int>(i));
        std::uint8_t pair[8];
        putU32(pair, getU32(rec));
        putU32(pair + 4, id);
        ctx.appendReply(pair, sizeof pair);
    }
    ctx.finish(FNDOK);
    sendServerConnectNotifications();
}

void Nameregistry::cmdClear(std::uint32_t code, const std::uint8_t* req, int, MessageContext& ctx,
                            ConnectionContext& cc)
{
    const std::uint32_t id = getU32(req + 4);
    Log::msg(2, "*[%d] %s -%d-", static_cast<int>(ctx.connection().number()), commandName(code), static_cast<int>(id));
    // Only ids noted on this connection can be cleared, so a client cannot remove another's
    // notification by sending its id.
    if (cc.notifications.find(id) < 0)
    {
        ctx.finish(FNDInvalidNotificationID);
        return;
    }
    dropNotification(cc, id);
    ctx.finish(FNDOK);
}

void Nameregistry::dropNotification(ConnectionContext& cc, std::uint32_t id)
{
    // The chain stops at the first list that had the id. A notification that has already left its
    // list is found in none of them, and the two steps below still have to run for it.
    if (!mClientDetach.removeById(id) && !mServerDisconnect.removeById(id) && !mServerConnect.removeById(id))
        mServerListChangeNotifications.removeById(id);
    cc.notifications.remove(id);
    // A cleared notification that fired a moment ago is not sent any more.
    RemoteNotificationProcessor::dropQueued(id);
}

void Nameregistry::cmdGetList(std::uint32_t code, const std::uint8_t* req, int, MessageContext& ctx, ConnectionContext&)
{
    const std::uint32_t capacity = getU32(req + 4);
    Log::msg(2, "*[%d] %s %u", static_cast<int>(ctx.connection().number()), commandName(code), capacity);
    // The bound is checked against the whole list before anything is sent: with four servers
    // registered, a capacity of 3 is refused and not answered with the first three.
    if (capacity < static_cast<std::uint32_t>(mServers.size()))
    {
        ctx.finish(FNDBadArgument);
        return;
    }
    const bool link = ctx.connection().registryLink;
    if (masterUp())
    {
        // The master knows the forwarded servers of the whole tree; ours that
        // stay here are added when it answers. The answer area is bounded.
        const std::uint32_t records = capacity < kMaxForwardedListRecords ? capacity : kMaxForwardedListRecords;
        std::uint8_t fwd[8] = {0};
        std::memcpy(fwd, req, 4);
        // The version words are kept and only the capacity is replaced, so a client asking for
        // 10000 records is forwarded as 4096. The answer area of the job below is sized from the
        // same number, and the two have to agree.
        putU32(fwd + 4, records);
        Job* job = Job::create(code, records, fwd, sizeof fwd, static_cast<int>(records * kListRecordSize), ctx);
        Log::msg(1, " Forwarding %s to master JobID = %u", commandName(code), mNextJob++);
        sendToMaster(job);
        return;
    }
    int n = 0;
    for (int i = 0; i < mServers.size(); ++i)
    {
        const ServerEntry* e = mServers.at(i);
        // Another registry is not told of servers that stay on this node, while an ordinary client
        // sees them. Skipped entries are not counted in n.
        if (link && e->local)
            continue;
        std::uint8_t rec[kListRecordSize] = {0};
        putListRecord(rec, e->name.getBuffer(), e->major, e->minor);
        ctx.appendReply(rec, sizeof rec);
        ++n;
    }
    // The list commands report their count as a negative result: five records give -5, and an
    // empty list gives 0.
    ctx.finish(-n);
}

void Nameregistry::cmdMatchList(std::uint32_t code, const std::uint8_t* req, int, MessageContext& ctx,
                                ConnectionContext&)
{
    const std::uint32_t capacity = getU32(req + 4);
    char pattern[kNameBytes + 1];
    // The pattern may fill its field without a terminating zero, so its length is bounded by the
    // field and the terminator is added in the copy, which has one byte more.
    const std::size_t len = strnlen(reinterpret_cast<const char*>(req + 8), kNameBytes);
    std::memcpy(pattern, req + 8, len);
    pattern[len] = '\0';
    Log::msg(2, "*[%d] %s /%s/", static_cast<int>(ctx.connection().number()), commandName(code), pattern);
    const std::shared_ptr<regex_t> re = compilePattern(pattern);
    if (!re)
    {
        ctx.finish(-FNDRegularExpression);
        return;
    }
    if (masterUp())
    {
        const std::uint32_t records = capacity < kMaxForwardedListRecords ? capacity : kMaxForwardedListRecords;
        std::uint8_t fwd[264] = {0};
        std::memcpy(fwd, req, sizeof fwd);
        putU32(fwd + 4, records);
        Job* job = Job::create(code, records, fwd, sizeof fwd, static_cast<int>(records * kListRecordSize), ctx);
        // The job gets the compiled pattern along with the context, so it is still at hand when
        // the master's list comes back after this method has returned.
        job->pattern = re;
        Log::msg(1, " Forwarding %s to master JobID = %u", commandName(code), mNextJob++);
        sendToMaster(job);
        return;
    }
    const bool link = ctx.connection().registryLink;
    // Matches are collected first and appended later, so a refusal for lack of room leaves no
    // records in the reply. The room needed is that of the matches alone: a capacity of 2 is
    // enough among fifty servers if the pattern hits two. The pointers hold because nothing
    // changes mServers in between.
    TZyVector<const ServerEntry*> matches;
    for (int i = 0; i < mServers.size(); ++i)
    {
        const ServerEntry* e = mServers.at(i);
        if (link && e->local)
            continue;
        if (regexec(re.get(), e->name.getBuffer(), 0, nullptr, 0) == 0)
            matches.push_back(e);
    }
    if (matches.size() > capacity)
    {
        ctx.finish(FNDBadArgument);
        return;
    }
    for (const ServerEntry* e : matches)
    {
        std::uint8_t rec[kListRecordSize] = {0};
        putListRecord(rec, e->name.getBuffer(), e->major, e->minor);
        ctx.appendReply(rec, sizeof rec);
    }
    ctx.finish(-static_cast<std::int32_t>(matches.size()));
}

void Nameregistry::cmdNotifyListChange(std::uint32_t code, const std::uint8_t* req, int, MessageContext& ctx,
                                       ConnectionContext& cc)
{
    Log::msg(2, "*[%d] %s", static_cast<int>(ctx.connection().number()), commandName(code));
    Notification* n = Notification::make(ctx.connection(), getTarget(req + 4), mTable);
    if (!n)
    {
        ctx.finish(FNDBadArgument);
        return;
    }
    // The notification goes into the list, and its id is noted on the connection as well: cmdClear
    // refuses an id it does not find there.
    mServerListChangeNotifications.push(n);
    cc.notifications.push_back(n->id);
    std::uint8_t answer[4];
    putU32(answer, n->id);
    ctx.reply(FNDOK, answer, sizeof answer);
    // The 4 is the offset of the target in the request, the part replaced by this registry's own.
    // The local id travels along, so that a later pulse from the master leads back to this
    // notification.
    if (masterUp())
        forwardNotification(code, req, requestSize(code), 4, kPulseMasterServerListChange, n->id);
}

void Nameregistry::cmdNotifyListMatch(std::uint32_t code, const std::uint8_t* req, int, MessageContext& ctx,
                                      ConnectionContext& cc)
{
    ConnectionInfo& info = ctx.connection();
    char pattern[kNameBytes + 1];
    const std::size_t len = strnlen(reinterpret_cast<const char*>(req + 20), kNameBytes);
    std::memcpy(pattern, req + 20, len);
    pattern[len] = '\0';
    Log::msg(2, "*[%d] %s /%s/", static_cast<int>(info.number()), commandName(code), pattern);
    std::shared_ptr<regex_t> re = compilePattern(pattern);
    // The pattern is compiled first, so no notification is made for one that does not compile.
    // Both failures share the refusal below.
    Notification* n = re ? Notification::make(info, getTarget(req + 4), mTable) : nullptr;
    if (!n)
    {
        ctx.finish(FNDBadArgument);
        return;
    }
    n->pattern = re;
    mServerListChangeNotifications.push(n);
    cc.notifications.push_back(n->id);
    std::uint8_t answer[4];
    putU32(answer, n->id);
    ctx.reply(FNDOK, answer, sizeof answer);
    if (masterUp())
        forwardNotification(code, req, requestSize(code), 4, kPulseMasterServerListChange, n->id);
    // Servers that are already registered count too: if one matches, the notification fires at
    // once, and the loop stops so that several matches fire it only once here. It comes after the
    // reply, so the caller has the id by then. Local servers do not count for a caller on another
    // node.
    const bool ownNode = info.isLocalPeer();
    for (int i = 0; i < mServers.size(); ++i)
    {
        const ServerEntry* e = mServers.at(i);
        if (e->local && !ownNode)
            continue;
        if (regexec(re.get(), e->name.getBuffer(), 0, nullptr, 0) == 0)
        {
            mServerListChangeNotifications.fireById(n->id, false);
            break;
        }
    }
}

void Nameregistry::cmdGetIpcChannel(std::uint32_t code, const std::uint8_t*, int, MessageContext& ctx,
                                    ConnectionContext& cc)
{
    const int number = static_cast<int>(ctx.connection().number());
    const int channel = mConfig.takeIpcChannel();
    if (channel < 0)
    {
        Log::warn(1, "*[%d] %s Cannot get IPC channel id (check configuration)", number, commandName(code));
        ctx.finish(FNDNoIpcChannel);
        return;
    }
    // The channel is noted on the connection that took it, so the connection knows which channels
    // it holds.
    cc.ipcChannels.push_back(static_cast<std::uint16_t>(channel));
    Log::msg(2, "*[%d] %s -> id=%d", number, commandName(code), channel);
    std::uint8_t answer[2];
    putU16(answer, static_cast<std::uint16_t>(channel));
    ctx.reply(FNDOK, answer, sizeof answer);
}

void Nameregistry::cmdMasterPingId(std::uint32_t code, const std::uint8_t* req, int, MessageContext& ctx,
                                   ConnectionContext& cc)
{
    const std::uint32_t id = getU32(req + 4);
    Log::msg(4, "*[%d] %s extendedID=%d", static_cast<int>(ctx.connection().number()), commandName(code),
             static_cast<int>(id));
    cc.slaveId = id;
    // The old ids are dropped first, so a repeated ping replaces the set and does not add to it.
    cc.slaveIds.clear();
    if (const ConfigFile::IdVector* further = mConfig.extendedIdsOf(id))
        for (std::uint32_t v : *further)
            cc.slaveIds.push_back(v);
    // In tree mode the id is also kept for the registry as a whole; the search keeps a slave that
    // pings again from being listed twice.
    if (mConfig.treeMode() && mSlaveExtendedIds.find(id) < 0)
        mSlaveExtendedIds.push_back(id);
    ctx.connection().registryLink = true;
    ctx.finish(FNDOK);
}

// Takes over servers from another registry, keeping the ids they have there. Each record read is
// answered with the server's index and a registry id, where kNone marks a refusal; one refused
// record does not stop those after it.
void Nameregistry::cmdRegisterMasterEx(std::uint32_t code, const std::uint8_t* req, int, MessageContext& ctx,
                                       ConnectionContext& cc)
{
    ConnectionInfo& info = ctx.connection();
    const std::uint32_t count = getU32(req + 4);
    for (std::uint32_t i = 0; i < count; ++i)
    {
        std::uint8_t rec[296];
        if (ctx.readMore(rec, sizeof rec) != static_cast<int>(sizeof rec))
        {
            Log::err("Error reading interface data from slave");
            ctx.finish(FNDBadArgument);
            return;
        }
        const std::uint32_t reserved1 = getU32(rec);
        const std::uint16_t reserved2 = getU16(rec + 4);
        const std::uint32_t chid = getU32(rec + 8);
        std::uint32_t pid = getU32(rec + 12);
        ServerId sid = ServerId::get(rec + 24);
        const Descriptor d = getDescriptor(rec + 32, 260);
        Log::msg(1, "*[%d] %s %s %d.%d <%d.%d>, pid:%d, chid:%d", static_cast<int>(info.number()), commandName(code),
                 d.name, d.major, d.minor, static_cast<int>(sid.registryId), static_cast<int>(sid.index),
                 static_cast<int>(pid), static_cast<int>(chid));
        std::uint8_t pair[8];
        putU32(pair, sid.index);
        putU32(pair + 4, kNone);
        ServerEntry* e = nullptr;
        // The tests run in this order and the first that applies is logged. An id from this
        // registry's own range is refused because it could clash with ids given here. A registry
        // id of 0 means the slave has none of its own, which only a registry with id 1000 accepts.
        if (sid.registryId == mRegistryId)
            Log::err(" ID conflict: %d", static_cast<int>(sid.registryId));
        else if (!d.valid || static_cast<std::int32_t>(chid) < 1)
            Log::err(" Interface check failed for %s %d", d.name, static_cast<int>(chid));
        else if (mServers.findByName(d.name))
            Log::err(" Interface %s already registered", d.name);
        else if (sid.registryId == 0 && mRegistryId != kMasterRegistryId)
            Log::err(" standard slave cannot connect to tree mode nameregistry");
        else
        {
            // A slave without a registry id gets one from its connection: link number 7 gives
            // 1007. This keeps equal indices from two such slaves apart.
            if (sid.registryId == 0)
                sid.registryId = kMasterRegistryId + info.number();
            const std::size_t len = std::strlen(d.name);
            // The suffix needs at least two characters before it: "ab_tcp" has six and counts,
            // "a_tcp" has five and does not.
            const bool tcp = len > 5 && std::strcmp(d.name + len - 4, "_tcp") == 0;
            if (tcp)
            {
                // The slave's own loopback: the slave host as this link reaches it.
                if (pid == kLoopback && info.kind() == ConnectionInfo::TCP)
                    pid = info.peer();
                // Redirection comes after the loopback has been replaced, so it works on the
                // address of the slave's host and not on the loopback.
                pid = redirectIp(pid);
            }
            e = addServer(info, cc, d, pid, chid, -1, &sid);
        }
        if (e)
        {
            // The two fields are not part of addServer's arguments, so they are filled in here,
            // before serverAdded is given the entry.
            e->reserved1 = reserved1;
            e->reserved2 = reserved2;
            Log::msg(1, " SERVER_ID <%d.%d>", static_cast<int>(sid.registryId), static_cast<int>(sid.index));
            // The registry id in use is sent back, which is how a slave that sent 0 learns the one
            // it was given.
            putU32(pair + 4, sid.registryId);
        }
        ctx.appendReply(pair, sizeof pair);
        if (e)
            serverAdded(*e);
    }
    // The slave gets its result first; passing the new servers on towards this registry's own
    // master follows.
    ctx.finish(FNDOK);
    registerInterfacesMaster();
}
