// The registry core in tree mode: what goes to the master (registrations,
// notifications bound to pools, forwarded requests), the master's answers
// when their jobs finish, and the master's pulses.
#include "Nameregistry.hpp"

#include "Job.hpp"
#include "Log.hpp"
#include "MasterLink.hpp"
#include "Wire.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

using namespace Wire;

namespace
{
const std::uint32_t kNone = 0xFFFFFFFFu;

// Records for the master sent in jobs of at most 32: 8 bytes of header
// with the count, then the records; the answer is 8 bytes per record.
class RecordBatch
{
public:
    typedef std::function<void(const std::uint8_t* request, int length, int records)> Send;

    RecordBatch(int recordSize, Send send)
        : mRecordSize(recordSize), mRequest(8 + kBatch * recordSize), mSend(std::move(send))
    {
    }

    // A zeroed record of the next job.
    std::uint8_t* next()
    {
        if (mCount == kBatch)
            flush();
        std::uint8_t* rec = mRequest.data() + 8 + mCount * mRecordSize;
        std::memset(rec, 0, static_cast<std::size_t>(mRecordSize));
        ++mCount;
        return rec;
    }

    void flush()
    {
        if (mCount == 0)
            return;
        Wire::putU16(mRequest.data(), Wire::kProtocolMajor);
        Wire::putU16(mRequest.data() + 2, Wire::kProtocolMinor);
        Wire::putU32(mRequest.data() + 4, static_cast<std::uint32_t>(mCount));
        mSend(mRequest.data(), 8 + mCount * mRecordSize, mCount);
        mCount = 0;
    }

private:
    static const int kBatch = 32;
    int mRecordSize;
    std::vector<std::uint8_t> mRequest;
    Send mSend;
    int mCount = 0;
};
} // namespace

// Records of not yet forwarded entries go up in jobs of at most 32.
void Nameregistry::registerInterfacesMaster()
{
    if (!masterUp())
        return;
    RecordBatch batch(
        296,
        [this](const std::uint8_t* request, int length, int records) {
            sendToMaster(Job::create(DCMD_FND_REGISTER_MASTER_INTERFACE_EX, mNextJob++, request, length, records * 8));
        });
    for (int i = 0; i < mServers.size(); ++i)
    {
        ServerEntry* e = mServers.at(i);
        if (e->masterServerId != ServerId(0, 0) || e->local || !isForwarded(e->name.getBuffer()))
            continue;
        std::uint8_t* rec = batch.next();
        putU32(rec, e->reserved1);
        putU16(rec + 4, e->reserved2);
        putU32(rec + 8, e->chid);
        putU32(rec + 12, e->pid);
        putU32(rec + 16, e->nd);
        e->serverId.put(rec + 24);
        putListRecord(rec + 32, e->name.getBuffer(), e->major, e->minor);
        e->masterServerId = ServerId(kNone, 0);
        Log::msg(2, " registerInterfacesMaster: %d  %x", static_cast<int>(e->serverId.index), e->serverId.registryId);
    }
    batch.flush();
}

void Nameregistry::sendUnregister(const ServerId& id)
{
    std::uint8_t req[16] = {0};
    putU16(req, kProtocolMajor);
    putU16(req + 2, kProtocolMinor);
    id.put(req + 8);
    sendToMaster(Job::create(DCMD_FND_UNREGISTER_INTERFACE, mNextJob++, req, sizeof req, 0));
}

void Nameregistry::unregisterInterfaceMaster(ServerEntry& entry)
{
    Log::msg(2, " unregisterInterfaceMaster: %d %d %x", static_cast<int>(entry.serverId.index),
             static_cast<int>(entry.masterServerId.index), entry.masterServerId.registryId);
    if (entry.masterServerId.registryId > 0 && entry.masterServerId.registryId != kNone && masterUp())
    {
        sendUnregister(entry.masterServerId);
        entry.masterServerId = ServerId(0, 0);
    }
}

// The master's notifications are cleared through the master link; without
// an open link there is nothing at the master to clear.
void Nameregistry::clearAtMaster(std::int32_t masterNotificationId)
{
    if (!masterUp() || masterNotificationId < 0)
        return;
    std::uint8_t req[8] = {0};
    putU16(req, kProtocolMajor);
    putU16(req + 2, kProtocolMinor);
    putU32(req + 4, static_cast<std::uint32_t>(masterNotificationId));
    sendToMaster(Job::create(DCMD_FND_CLEAR_NOTIFICATION, mNextJob++, req, sizeof req, 0));
}

void Nameregistry::handlePulse(int code, std::intptr_t value)
{
    std::lock_guard<CZyCriticalSection> lock(mLock);
    if (!mMasterLink)
    {
        Log::warn(3, "pulse %d (value %ld) without master link ignored", code, static_cast<long>(value));
        return;
    }
    switch (code)
    {
    case kPulseMasterUp:
        masterOpened();
        break;
    case kPulseMasterDown:
        masterLost();
        break;
    case kPulseJobFinished:
    {
        // Only a job that this core handed to the link is taken: a stray
        // pulse value is never used as an address.
        Job* job = reinterpret_cast<Job*>(value);
        auto it = mJobsInFlight.find(job);
        if (it == mJobsInFlight.end())
        {
            Log::err("pulse %d with unknown job %ld ignored", code, static_cast<long>(value));
            return;
        }
        mJobsInFlight.erase(it);
        jobFinished(*job);
        if (job->context && job->context->state() == MessageContext::DEFERRED)
        {
            job->context->replyJob(*job);
            if (job->context->takesJob())
                break;
        }
        Job::destroy(job);
        break;
    }
    case kPulseMasterServerAvailable:
        masterServerAvailable(static_cast<std::uint32_t>(value));
        break;
    case kPulseMasterServerDisconnect:
        masterServerDisconnect(static_cast<std::uint32_t>(value));
        break;
    case kPulseMasterClientDetach:
        masterClientDetach(static_cast<std::uint32_t>(value));
        break;
    case kPulseMasterServerListChange:
        masterServerListChange(static_cast<std::uint32_t>(value));
        break;
    case kPulseMasterAttachExtended:
        masterAttachExtended(static_cast<std::uint32_t>(value));
        break;
    default:
        Log::warn(3, "pulse %d (value %ld) not handled", code, static_cast<long>(value));
        break;
    }
}

void Nameregistry::cacheServer(const char* name, std::uint32_t major, std::uint32_t minor, std::uint32_t nd,
                               std::uint32_t pid, std::uint32_t chid, std::uint32_t reserved, const ServerId& sid)
{
    if (findCached(name, major, minor))
        return;
    CachedServerInfo c;
    c.name = name;
    c.major = major;
    c.minor = minor;
    c.nd = nd;
    c.pid = pid;
    c.chid = chid;
    c.reserved = reserved;
    c.serverId = sid;
    mCache.push_back(c);
    Log::msg(1, "Cached server info: %d, %d", static_cast<int>(mCache.size()), mServerNotificationsCache.size());
    for (std::size_t i = 0; i < mCache.size(); ++i)
    {
        const CachedServerInfo& e = mCache[i];
        Log::msg(1, "[%d] %s %d.%d -> <%d.%d>, NID: %d, PID: %d, CHID: %d", static_cast<int>(i), e.name.getBuffer(),
                 static_cast<int>(e.major), static_cast<int>(e.minor), static_cast<int>(e.serverId.registryId),
                 static_cast<int>(e.serverId.index), static_cast<int>(e.nd), static_cast<int>(e.pid),
                 static_cast<int>(e.chid));
    }
}

// A cached server and its "_tcp" companion (or base entry) of the same
// version leave the cache with their watch entries.
void Nameregistry::dropCacheOf(const ServerId& sid)
{
    Log::msg(2, "Drop cache for ");
    for (int i = static_cast<int>(mCache.size()) - 1; i >= 0; --i)
    {
        if (i >= static_cast<int>(mCache.size()) || mCache[static_cast<std::size_t>(i)].serverId != sid)
            continue;
        const CachedServerInfo gone = mCache[static_cast<std::size_t>(i)];
        mCache.erase(i);
        Log::msg(1, "Removed from cache entry %s %d.%d, remaining: %u entries", gone.name.getBuffer(),
                 static_cast<int>(gone.major), static_cast<int>(gone.minor), static_cast<unsigned>(mCache.size()));
        std::string companion = gone.name.getBuffer();
        if (isTcpName(companion.c_str()))
            companion.resize(companion.size() - 4);
        else
            companion += "_tcp";
        for (int k = static_cast<int>(mCache.size()) - 1; k >= 0; --k)
        {
            const CachedServerInfo& c = mCache[static_cast<std::size_t>(k)];
            if (c.major != gone.major || c.minor != gone.minor || companion != c.name.getBuffer())
                continue;
            const ServerId other = c.serverId;
            mCache.erase(k);
            Log::msg(2, "Subsequently removed from cache entry %s %d.%d, remaining: %u entries", companion.c_str(),
                     static_cast<int>(gone.major), static_cast<int>(gone.minor), static_cast<unsigned>(mCache.size()));
            if (other != sid)
                mServerNotificationsCache.removeByKey(other.index, other.registryId);
        }
    }
    mServerNotificationsCache.removeByKey(sid.index, sid.registryId);
    for (int i = static_cast<int>(mClients.size()) - 1; i >= 0; --i)
        if (mClients[static_cast<std::size_t>(i)].serverId == sid)
            mClients.erase(i);
}

void Nameregistry::bindToPool(Notification& n, int poolIndex)
{
    NotificationPool* p = mMasterNotificationPool.at(poolIndex);
    n.poolId = p->poolId;
    ++p->references;
}

void Nameregistry::addCacheWatch(int poolIndex, const ServerId& sid)
{
    Notification* w = Notification::makeOwn();
    w->keyIndex = sid.index;
    w->keyRegistry = sid.registryId;
    bindToPool(*w, poolIndex);
    mServerNotificationsCache.push(w);
}

int Nameregistry::serverPool(const ServerId& sid)
{
    int at = -1;
    for (int i = mMasterNotificationPool.size() - 1; i >= 0 && at < 0; --i)
    {
        const NotificationPool* p = mMasterNotificationPool.at(i);
        if (p->kind == NotificationPool::SERVER && p->serverId == sid &&
            (p->state == NotificationPool::STATE_MONITOR_DISCONNECT || p->state == NotificationPool::STATE_SERVER_GONE))
            at = i;
    }
    if (at >= 0 && mMasterNotificationPool.at(at)->state == NotificationPool::STATE_MONITOR_DISCONNECT)
        return at;
    if (at >= 0)
        mMasterNotificationPool.at(at)->changeState(NotificationPool::STATE_MONITOR_DISCONNECT);
    else
        at = mMasterNotificationPool.createForServer(sid);
    const std::uint32_t poolId = mMasterNotificationPool.at(at)->poolId;
    std::uint8_t req[32] = {0};
    putU16(req, kProtocolMajor);
    putU16(req + 2, kProtocolMinor);
    sid.put(req + 8);
    putTarget(req + 16, Target{static_cast<std::uint32_t>(kPulseMasterServerDisconnect), poolId, mNotifyAddress[0],
                               mNotifyAddress[1]});
    sendToMaster(Job::create(DCMD_FND_NOTIFY_SERVER_DISCONNECT, poolId, req, sizeof req, 4));
    return at;
}

// Server-connect notifications for servers that are not here wait at the
// master, one availability pool per interface.
void Nameregistry::sendServerConnectNotifications()
{
    if (!masterUp())
        return;
    RecordBatch batch(
        280, [this](const std::uint8_t* request, int length, int records)
        { sendToMaster(Job::create(DCMD_FND_NOTIFY_SERVER_AVAILABLE_EX, mNextJob++, request, length, records * 8)); });
    for (Notification* n = mServerConnect.first(); n; n = n->next)
    {
        const char* name = n->name.getBuffer();
        if (n->poolId != 0 || n->local || !isForwarded(name) || findServer(name, n->major, n->minor))
            continue;
        int at = mMasterNotificationPool.findAvailability(name, n->major, n->minor);
        if (at < 0)
        {
            at = mMasterNotificationPool.createForInterface(name, n->major, n->minor, false, true);
            const std::uint32_t poolId = mMasterNotificationPool.at(at)->poolId;
            std::uint8_t* rec = batch.next();
            putU32(rec, poolId);
            putTarget(rec + 4, Target{static_cast<std::uint32_t>(kPulseMasterServerAvailable), poolId,
                                      mNotifyAddress[0], mNotifyAddress[1]});
            putListRecord(rec + 20, name, n->major, n->minor);
        }
        bindToPool(*n, at);
    }
    batch.flush();
}

std::uint32_t Nameregistry::requestServerInfoExtended(const Descriptor& d, const Target& clientTarget,
                                                      MessageContext* ctx)
{
    const int at = mMasterNotificationPool.createForInterface(d.name, d.major, d.minor, false, true);
    NotificationPool* pool = mMasterNotificationPool.at(at);
    pool->information = true;
    std::uint8_t req[280] = {0};
    putU16(req, kProtocolMajor);
    putU16(req + 2, kProtocolMinor);
    putTarget(req + 4, Target{static_cast<std::uint32_t>(kPulseMasterServerDisconnect), pool->poolId, mNotifyAddress[0],
                              mNotifyAddress[1]});
    putListRecord(req + 20, d.name, d.major, d.minor);
    const std::uint32_t jobId = mNextJob++;
    Job* job = ctx ? Job::create(DCMD_FND_GET_SERVER_INFORMATION_EXTENDED, jobId, req, sizeof req, 80, *ctx)
                   : Job::create(DCMD_FND_GET_SERVER_INFORMATION_EXTENDED, jobId, req, sizeof req, 80);
    if (isTcpName(d.name))
        job->flags |= Job::kRedirect;
    mPendingServerInfo[jobId] = PendingServerInfo{d.name, d.major, d.minor, clientTarget};
    mInformationJobs[jobId] = pool->poolId;
    sendToMaster(job);
    return jobId;
}

void Nameregistry::forwardNotification(std::uint32_t command, const std::uint8_t* req, int length, int targetAt,
                                       std::uint32_t pulseCode, std::uint32_t localId)
{
    std::vector<std::uint8_t> fwd(req, req + length);
    putTarget(fwd.data() + targetAt, Target{pulseCode, localId, mNotifyAddress[0], mNotifyAddress[1]});
    sendToMaster(Job::create(command, localId, fwd.data(), length, 4));
}

void Nameregistry::storeMasterNotificationId(NotificationList& list, const Job& job)
{
    if (job.retVal != FNDOK || !job.data || job.replyCapacity < 4)
        return;
    const std::int32_t id = static_cast<std::int32_t>(getU32(job.data));
    if (Notification* n = list.findById(job.userValue))
        n->masterNotificationId = id;
    else
        clearAtMaster(id);
}

void Nameregistry::serverInfoFinished(Job& job)
{
    auto it = mPendingServerInfo.find(job.userValue);
    std::uint8_t* rec = job.data;
    if (it == mPendingServerInfo.end() || !rec || job.replyCapacity < 24)
    {
        Log::err("No pending remote server request corresponding to the job found");
        job.status = 12;
        if (it != mPendingServerInfo.end())
            mPendingServerInfo.erase(it);
        return;
    }
    const PendingServerInfo pending = it->second;
    mPendingServerInfo.erase(it);
    const ServerId sid = ServerId::get(rec + 16);
    Log::msg(1, " %s %s JobId: %u -  NID: %d, PID: %d, CHID: %d,  SERVER_ID: <%d.%d>", commandName(job.command),
             job.retVal ? "WARNING" : "SUCCESS", job.userValue, static_cast<int>(getU32(rec)),
             static_cast<int>(getU32(rec + 4)), static_cast<int>(getU32(rec + 8)), static_cast<int>(sid.registryId),
             static_cast<int>(sid.index));
    if (job.retVal != FNDOK)
        return;
    if (job.flags & Job::kRedirect)
        putU32(rec + 4, redirectIp(getU32(rec + 4)));
    const bool known = findCached(pending.name.c_str(), pending.major, pending.minor) != nullptr;
    cacheServer(pending.name.c_str(), pending.major, pending.minor, getU32(rec), getU32(rec + 4), getU32(rec + 8),
                getU32(rec + 12), sid);
    // The cached answer holds only while the server lives: the pool that
    // watches it hears from the master when it goes.
    if (!known)
        addCacheWatch(serverPool(sid), sid);
}

void Nameregistry::serverInfoExtendedFinished(Job& job)
{
    std::uint32_t infoPool = 0, availabilityPool = 0;
    auto info = mInformationJobs.find(job.userValue);
    if (info != mInformationJobs.end())
    {
        infoPool = info->second;
        mInformationJobs.erase(info);
    }
    auto availability = mAvailabilityJobs.find(job.userValue);
    if (availability != mAvailabilityJobs.end())
    {
        availabilityPool = availability->second;
        mAvailabilityJobs.erase(availability);
    }
    auto it = mPendingServerInfo.find(job.userValue);
    std::uint8_t* rec = job.data;
    if (it == mPendingServerInfo.end() || !rec || job.replyCapacity < 80)
    {
        Log::err("No pending remote server request corresponding to the job found");
        job.status = 12;
        if (it != mPendingServerInfo.end())
            mPendingServerInfo.erase(it);
        mMasterNotificationPool.removeByPoolId(infoPool);
        return;
    }
    const PendingServerInfo pending = it->second;
    mPendingServerInfo.erase(it);
    const ServerId sid = ServerId::get(rec + 16);
    const ServerId tcp = ServerId::get(rec + 40);
    const ServerId ipc = ServerId::get(rec + 64);
    Log::msg(1,
             " %s %s JobId: %u -  NID: %d, PID: %d, CHID: %d,  SERVER_ID: <%d.%d>, NID: %d, IP: %d, PORT: %d, "
             "TCP_SERVER_ID: <%d.%d>, IPC_PORT: %d, IPC_SERVER_ID <%d.%d>",
             commandName(job.command), job.retVal ? "WARNING" : "SUCCESS", job.userValue, static_cast<int>(getU32(rec)),
             static_cast<int>(getU32(rec + 4)), static_cast<int>(getU32(rec + 8)), static_cast<int>(sid.registryId),
             static_cast<int>(sid.index), static_cast<int>(getU32(rec + 24)), static_cast<int>(getU32(rec + 28)),
             static_cast<int>(getU32(rec + 32)), static_cast<int>(tcp.registryId), static_cast<int>(tcp.index),
             static_cast<int>(getU32(rec + 56)), static_cast<int>(ipc.registryId), static_cast<int>(ipc.index));
    putU32(rec + 28, redirectIp(getU32(rec + 28)));
    if (job.flags & Job::kRedirect)
        putU32(rec + 4, redirectIp(getU32(rec + 4)));
    const int infoAt = mMasterNotificationPool.findByPoolId(infoPool);
    if (job.retVal == FNDOK)
    {
        const char* name = pending.name.c_str();
        cacheServer(name, pending.major, pending.minor, getU32(rec), getU32(rec + 4), getU32(rec + 8), getU32(rec + 12),
                    sid);
        if (tcp != ServerId(0, 0))
            cacheServer((pending.name + "_tcp").c_str(), pending.major, pending.minor, getU32(rec + 24),
                        getU32(rec + 28), getU32(rec + 32), getU32(rec + 36), tcp);
        if (ipc != ServerId(0, 0))
            cacheServer((pending.name + "_ipc").c_str(), pending.major, pending.minor, getU32(rec + 48),
                        getU32(rec + 52), getU32(rec + 56), getU32(rec + 60), ipc);
        if (infoAt >= 0)
        {
            Log::msg(1,
                     "DCMD_FND_GET_SERVER_INFORMATION_EXTENDED mMasterNotificationPool find  set ServerId: <%d.%d>, "
                     "poolID %d",
                     static_cast<int>(sid.registryId), static_cast<int>(sid.index), static_cast<int>(infoPool));
            NotificationPool* pool = mMasterNotificationPool.at(infoAt);
            pool->watch(sid);
            pool->masterNotificationId = static_cast<std::int32_t>(getU32(rec + 72));
            addCacheWatch(infoAt, sid);
        }
        // The master's id means nothing to the client: its own target gets
        // a notification here, on the pool that now watches the server.
        std::uint32_t nid = kNone;
        if (job.context && pending.clientTarget.code != 0)
        {
            ConnectionInfo& client = job.context->connection();
            const std::int64_t id = setServerDisconnect(client, client.context(), pending.clientTarget, sid);
            if (id >= 0)
                nid = static_cast<std::uint32_t>(id);
        }
        putU32(rec + 72, nid);
    }
    else if (infoAt >= 0)
        mMasterNotificationPool.removeByPoolId(infoPool);
    if (availabilityPool != 0)
    {
        const int at = mMasterNotificationPool.findByPoolId(availabilityPool);
        if (at >= 0)
        {
            mMasterNotificationPool.at(at)->masterNotificationId = -1;
            mServerConnect.fireAndRemoveByPool(availabilityPool);
        }
    }
}

void Nameregistry::attachThroughMaster(std::uint32_t code, const std::uint8_t* req, MessageContext& ctx,
                                       ConnectionContext& cc, const Descriptor& d, const Target& first,
                                       const Target& second, bool both)
{
    ConnectionInfo& info = ctx.connection();
    const bool sub = code == DCMD_FND_ATTACH_INTERFACE_EXTENDED_SUB;
    std::uint8_t rec[40] = {0};
    int at = mMasterNotificationPool.findByInterface(d.name, d.major, d.minor, false);
    const bool existed = at >= 0;
    if (!existed)
        at = mMasterNotificationPool.createForInterface(d.name, d.major, d.minor, true, false);
    const std::uint32_t poolId = mMasterNotificationPool.at(at)->poolId;
    std::uint32_t id1 = 0, id2 = 0;
    // Neither registered nor cached here: the notifications stay set.
    Notification* n1 =
        setServerAvailable(info, cc, first, d, &id1, false) == FNDOK ? mServerConnect.findById(id1) : nullptr;
    bool ok = n1 != nullptr;
    if (ok)
        bindToPool(*n1, at);
    if (ok && both)
    {
        Notification* n2 =
            setServerAvailable(info, cc, second, d, &id2, false) == FNDOK ? mServerConnect.findById(id2) : nullptr;
        ok = n2 != nullptr;
        if (ok)
            bindToPool(*n2, at);
        else
            mServerConnect.removeById(id1);
    }
    if (!ok)
    {
        if (!existed)
            mMasterNotificationPool.removeByPoolId(poolId);
        ctx.reply(FNDInvalidNotificationID, rec, sizeof rec);
        return;
    }
    putU32(rec + 32, id1);
    if (sub)
        putU32(rec + 36, id2);
    else
        std::memcpy(rec + 36, req + 36, 4);
    NotificationPool* pool = mMasterNotificationPool.at(at);
    if (existed && pool->state != NotificationPool::STATE_CONNECTED)
    {
        // The master is asked already; these wait with the others.
        ctx.reply(FNDUnknownInterface, rec, sizeof rec);
        return;
    }
    const int length = requestSize(code);
    std::uint8_t fwd[296] = {0};
    std::memcpy(fwd, req, static_cast<std::size_t>(length));
    putTarget(fwd + 4, Target{static_cast<std::uint32_t>(kPulseMasterAttachExtended), poolId, mNotifyAddress[0],
                              mNotifyAddress[1]});
    const std::uint32_t seq = mNextAttachSeq++;
    mPendingAttach[seq] = PendingAttach{id1, id2};
    Job* job = mAsync ? Job::create(code, seq, fwd, length, 40) : Job::create(code, seq, fwd, length, 40, ctx);
    if (isTcpName(d.name))
        job->flags |= Job::kRedirect;
    if (pool->state == NotificationPool::STATE_CONNECTED)
        pool->changeState(NotificationPool::STATE_PRECACHING);
    Log::msg(1, " Forwarding %s to master JobID = %u", commandName(code), seq);
    sendToMaster(job);
    if (mAsync)
        ctx.reply(FNDUnknownInterface, rec, sizeof rec);
}

void Nameregistry::attachExtendedFinished(Job& job)
{
    const bool sub = job.command == DCMD_FND_ATTACH_INTERFACE_EXTENDED_SUB;
    std::uint8_t* rec = job.data;
    if (rec && job.replyCapacity >= 40)
    {
        const ClientId cid = ClientId::get(rec + 24);
        const ServerId sid = ServerId::get(rec + 16);
        char line[320];
        std::snprintf(line, sizeof line,
                      " %s %s JobID: %u - NID: %u, PID: %d, CHID: %d,  CLIENT_ID: <%u.%u>, SERVER_ID: <%u.%u>, "
                      "NOTIFICATION:%u",
                      commandName(job.command), job.retVal ? "WARNING" : "SUCCESS", job.userValue, getU32(rec + 4),
                      static_cast<int>(getU32(rec + 8)), static_cast<int>(getU32(rec + 12)), cid.registryId, cid.index,
                      sid.registryId, sid.index, getU32(rec + 32));
        if (sub)
            Log::msg(1, "%s, SUB_NOTIFICATION:%u", line, getU32(rec + 36));
        else
            Log::msg(1, "%s", line);
    }
    auto it = mPendingAttach.find(job.userValue);
    if (it == mPendingAttach.end())
    {
        Log::err("Pending attach extended job with ID %u not found", job.userValue);
        job.status = 12;
        return;
    }
    const PendingAttach pending = it->second;
    mPendingAttach.erase(it);
    Notification* n = mServerConnect.findById(pending.first);
    if (!n)
    {
        Log::err("No notification with ID %u found for attach extended job", pending.first);
        job.status = 12;
        return;
    }
    const std::uint32_t poolId = n->poolId;
    const int at = mMasterNotificationPool.findByPoolId(poolId);
    if (at < 0)
    {
        Log::err("No pool %u found for attach extended job", poolId);
        job.status = 12;
        return;
    }
    NotificationPool* pool = mMasterNotificationPool.at(at);
    const std::uint32_t state = pool->state;
    if (state != NotificationPool::STATE_NEW && state != NotificationPool::STATE_PRECACHING)
    {
        Log::err("Inconsistent state %s for pool %u", NotificationPool::stateName(state), poolId);
        job.status = 12;
        return;
    }
    const bool availableEarly = pool->availableBeforeAnswer;
    pool->availableBeforeAnswer = false;
    if (!rec || job.replyCapacity < 40)
    {
        Log::err("Null pointer on jobID %u", job.userValue);
        job.status = 12;
        return;
    }
    if (job.retVal != FNDOK && job.retVal != FNDUnknownInterface)
    {
        // Refused at the master: the requester's notifications would wait
        // for nothing.
        mServerConnect.removeById(pending.first);
        if (pending.second != 0)
            mServerConnect.removeById(pending.second);
        return;
    }
    std::vector<std::uint32_t> waiting;
    for (Notification* w = mServerConnect.first(); w; w = w->next)
        if (w->poolId == poolId)
            waiting.push_back(w->id);
    pool->masterNotificationId = static_cast<std::int32_t>(getU32(rec + 32));
    putU32(rec + 32, pending.first);
    if (sub)
        putU32(rec + 36, pending.second);
    if (job.flags & Job::kRedirect)
        putU32(rec + 8, redirectIp(getU32(rec + 8)));
    const ServerId sid = ServerId::get(rec + 16);
    if (job.retVal == FNDOK && getU32(rec + 12) != 0)
    {
        const std::string name = pool->name.getBuffer();
        const std::uint32_t major = pool->major, minor = pool->minor;
        pool->watch(sid);
        if (mCaching)
        {
            cacheServer(name.c_str(), major, minor, getU32(rec + 4), getU32(rec + 8), getU32(rec + 12), 0, sid);
            addCacheWatch(at, sid);
        }
        if (mAsync)
        {
            // Nobody waits for this answer: the waiting clients hear that
            // the server is there and attach again.
            mServerConnect.fireAndRemoveByPool(poolId);
            return;
        }
        if (job.context)
        {
            ConnectionInfo& requester = job.context->connection();
            ClientId cid = ClientId::get(rec + 24);
            if (mCaching)
            {
                cid = addLocalClient(sid, job.context->sharedConnection());
                cid.put(rec + 24);
            }
            requester.context().clients.push_back(cid);
        }
        for (std::uint32_t id : waiting)
        {
            Notification* moved = mServerConnect.unlink(id);
            moved->keyIndex = sid.index;
            moved->keyRegistry = sid.registryId;
            mServerDisconnect.push(moved);
        }
        Log::msg(3, "Moved %u deferred -> %s notifications", static_cast<unsigned>(waiting.size()), "disconnect");
        return;
    }
    // Not at the master yet: its notification (code 24) tells when it is.
    pool->state = NotificationPool::STATE_CONNECTING;
    Log::msg(3, "Moved %u deferred -> %s notifications", static_cast<unsigned>(waiting.size()), "connect");
    if (availableEarly)
        masterAttachExtended(poolId);
}

void Nameregistry::masterServerAvailable(std::uint32_t poolId)
{
    Log::msg(2, "*PULSE_MASTER_SERVER_AVAILABLE -%d-", static_cast<int>(poolId));
    const int at = mMasterNotificationPool.findByPoolId(poolId);
    if (at < 0)
        return;
    // The master's notification fired and is gone there.
    mMasterNotificationPool.at(at)->masterNotificationId = -1;
    const NotificationPool pool = *mMasterNotificationPool.at(at);
    if (mCaching && pool.kind == NotificationPool::INTERFACE)
    {
        Log::msg(1, "handleMasterServerAvailable mMasterNotificationPool find  set ServerId: %s poolID %d",
                 pool.name.getBuffer(), static_cast<int>(poolId));
        Descriptor d;
        std::snprintf(d.name, sizeof d.name, "%s", pool.name.getBuffer());
        d.major = static_cast<std::uint16_t>(pool.major);
        d.minor = static_cast<std::uint16_t>(pool.minor);
        const std::uint32_t job = requestServerInfoExtended(d, Target(), nullptr);
        mAvailabilityJobs[job] = poolId;
        Log::msg(2, " Retrieving %s to master JobID = %u", commandName(DCMD_FND_GET_SERVER_INFORMATION_EXTENDED), job);
        return;
    }
    mServerConnect.fireAndRemoveByPool(poolId);
}

void Nameregistry::masterServerDisconnect(std::uint32_t poolId)
{
    Log::msg(2, "*PULSE_MASTER_SERVER_DISCONNECT -%d-", static_cast<int>(poolId));
    const int at = mMasterNotificationPool.findByPoolId(poolId);
    if (at < 0)
        return;
    NotificationPool* p = mMasterNotificationPool.at(at);
    // The master's notification fired once and is gone.
    p->masterNotificationId = -1;
    const NotificationPool pool = *p;
    if (pool.kind == NotificationPool::SERVER)
    {
        if (pool.state == NotificationPool::STATE_MONITOR_DISCONNECT)
            p->changeState(NotificationPool::STATE_SERVER_GONE);
        // Cached server information is dropped in every mode: a dead pid
        // and chid are never handed out.
        dropCacheOf(pool.serverId);
        mServerDisconnect.fireAndRemoveByKey(pool.serverId.index, pool.serverId.registryId);
    }
    mServerDisconnect.fireAndRemoveByPool(poolId);
    mMasterNotificationPool.removeByPoolId(poolId);
}

void Nameregistry::masterAttachExtended(std::uint32_t poolId)
{
    Log::msg(2, "*PULSE_MASTER_ATTACH_EXTENDED -%d-", static_cast<int>(poolId));
    const int at = mMasterNotificationPool.findByPoolId(poolId);
    if (at < 0)
    {
        Log::err("*PULSE_MASTER_ATTACH_EXTENDED -%d- no pool", static_cast<int>(poolId));
        return;
    }
    NotificationPool* pool = mMasterNotificationPool.at(at);
    if (pool->state == NotificationPool::STATE_MONITOR_DISCONNECT)
    {
        masterServerDisconnect(poolId);
        return;
    }
    if (pool->state == NotificationPool::STATE_NEW || pool->state == NotificationPool::STATE_PRECACHING)
    {
        // Not lost: taken up when the answer says the master had no server.
        pool->availableBeforeAnswer = true;
        return;
    }
    if (pool->state != NotificationPool::STATE_CONNECTING)
    {
        Log::err("*PULSE_MASTER_ATTACH_EXTENDED pool type %s is not valid", NotificationPool::stateName(pool->state));
        return;
    }
    pool->changeState(NotificationPool::STATE_CONNECTED);
    pool->masterNotificationId = -1;
    if (!mAsync)
    {
        masterServerAvailable(poolId);
        return;
    }
    // Asynchronous mode asks again by itself, for the first waiting
    // notification, under a sequence number of its own.
    std::uint32_t first = 0;
    for (Notification* n = mServerConnect.first(); n; n = n->next)
        if (n->poolId == poolId)
            first = n->id;
    if (first == 0)
        return;
    std::uint8_t req[280] = {0};
    putU16(req, kProtocolMajor);
    putU16(req + 2, kProtocolMinor);
    putTarget(req + 4, Target{static_cast<std::uint32_t>(kPulseMasterAttachExtended), poolId, mNotifyAddress[0],
                              mNotifyAddress[1]});
    putListRecord(req + 20, pool->name.getBuffer(), pool->major, pool->minor);
    const std::uint32_t seq = mNextAttachSeq++;
    mPendingAttach[seq] = PendingAttach{first, 0};
    Job* job = Job::create(DCMD_FND_ATTACH_INTERFACE_EXTENDED, seq, req, sizeof req, 40);
    if (isTcpName(pool->name.getBuffer()))
        job->flags |= Job::kRedirect;
    pool->changeState(NotificationPool::STATE_PRECACHING);
    Log::msg(1, " Forwarding %s to master JobID = %u", commandName(DCMD_FND_ATTACH_INTERFACE_EXTENDED), seq);
    sendToMaster(job);
}

void Nameregistry::masterClientDetach(std::uint32_t localId)
{
    Log::msg(2, "*PULSE_MASTER_CLIENT_DETACH -%d-", static_cast<int>(localId));
    const Notification* n = mClientDetach.findById(localId);
    if (!n)
        return;
    const std::uint32_t index = n->keyIndex, registryId = n->keyRegistry;
    // The master fired all its notifications on that client.
    for (Notification* e = mClientDetach.first(); e; e = e->next)
        if (e->keyIndex == index && e->keyRegistry == registryId)
            e->masterNotificationId = -1;
    mClientDetach.fireAndRemoveByKey(index, registryId);
}

void Nameregistry::masterServerListChange(std::uint32_t localId)
{
    Log::msg(2, "*PULSE_MASTER_SERVERLIST_CHANGE -%d-", static_cast<int>(localId));
    if (mServerListChangeNotifications.findById(localId))
        mServerListChangeNotifications.fireById(localId, false);
}

void Nameregistry::masterOpened()
{
    Log::msg(1, "opened master: %s", mMasterLink->path());
    mMasterOpen = true;
    registerInterfacesMaster();
    sendServerConnectNotifications();
}

void Nameregistry::masterLost()
{
    if (mMasterOpen)
        Log::msg(1, "connection to master lost: %s", mMasterLink->path());
    mMasterOpen = false;
    // 1. Every entry is registered again when the link returns.
    for (int i = 0; i < mServers.size(); ++i)
        mServers.at(i)->masterServerId = ServerId(0, 0);
    // 2. The master's notifications are gone with the link.
    mPendingServerInfo.clear();
    mPendingAttach.clear();
    mAvailabilityJobs.clear();
    mInformationJobs.clear();
    // 5. Those waiting for a server go to the master again on the next link.
    for (Notification* n = mServerConnect.first(); n; n = n->next)
    {
        n->masterNotificationId = -1;
        n->poolId = 0;
    }
    // 3. Servers of other registries known through the master are gone.
    std::vector<ServerId> remote;
    for (Notification* n = mServerDisconnect.first(); n; n = n->next)
        if (n->keyRegistry != mRegistryId && !mServers.findById(ServerId(n->keyIndex, n->keyRegistry)))
            remote.push_back(ServerId(n->keyIndex, n->keyRegistry));
    for (const ServerId& id : remote)
        mServerDisconnect.fireAndRemoveByKey(id.index, id.registryId);
    // 4. So are clients of other registries.
    if (mCaching)
        mClientDetach.fireAndRemoveWhere(
            [this](const Notification& n)
            { return n.keyRegistry != mRegistryId && mSlaveExtendedIds.find(n.keyRegistry) < 0; });
    else
        mClientDetach.fireAndRemoveByKeyRegistry(mRegistryId, false);
    while (mServerNotificationsCache.first())
        mServerNotificationsCache.removeEntry(mServerNotificationsCache.first());
    while (mMasterNotificationPool.size() > 0)
    {
        NotificationPool* pool = mMasterNotificationPool.at(mMasterNotificationPool.size() - 1);
        pool->masterNotificationId = -1;
        mMasterNotificationPool.removeByPoolId(pool->poolId);
    }
    // 6. Clients of servers that no registry here knows go.
    if (mCaching)
    {
        std::unordered_set<std::uint32_t> registries;
        for (int i = 0; i < mServers.size(); ++i)
            registries.insert(mServers.at(i)->serverId.registryId);
        for (int i = static_cast<int>(mClients.size()) - 1; i >= 0; --i)
        {
            const ClientEntry& ce = mClients[static_cast<std::size_t>(i)];
            const bool keep = ce.serverId.registryId == mRegistryId || registries.count(ce.serverId.registryId) != 0;
            Log::msg(3,
                     keep ? "Do not remove client <%u.%u> server <%u.%u> " : "Removing client <%u.%u> server <%u.%u> ",
                     ce.clientId.registryId, ce.clientId.index, ce.serverId.registryId, ce.serverId.index);
            if (!keep)
                mClients.erase(i);
        }
    }
    // What the master told this registry no longer holds: without the
    // link nobody reports the cached servers' end.
    mCache.clear();
}

// The master's list with this registry's own entries that it does not
// forward (MATCH: those the pattern matches).
void Nameregistry::listFinished(Job& job)
{
    const char* name = commandName(job.command);
    const std::uint32_t capacity = job.userValue;
    std::uint32_t count = static_cast<std::uint32_t>(job.retVal < 0 ? -job.retVal : job.retVal);
    if (count > capacity)
        count = capacity;
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        std::uint8_t* rec = job.data + i * kListRecordSize;
        char entry[kNameBytes + 1] = {0};
        std::memcpy(entry, rec + 4, kNameBytes);
        if (!isForwarded(entry))
            continue;
        if (kept != i)
            std::memmove(job.data + kept * kListRecordSize, rec, kListRecordSize);
        ++kept;
    }
    for (int i = 0; i < mServers.size(); ++i)
    {
        const ServerEntry* e = mServers.at(i);
        if (!e->local && isForwarded(e->name.getBuffer()))
            continue;
        if (job.pattern && regexec(job.pattern.get(), e->name.getBuffer(), 0, nullptr, 0) != 0)
            continue;
        if (kept >= capacity)
        {
            job.status = EINVAL;
            job.replyCapacity = 0;
            break;
        }
        putListRecord(job.data + kept * kListRecordSize, e->name.getBuffer(), e->major, e->minor);
        ++kept;
    }
    if (job.status == 0)
    {
        job.retVal = static_cast<std::int32_t>(kept);
        job.replyCapacity = static_cast<std::int32_t>(kept * kListRecordSize);
        Log::msg(2, "%s Job Finished %d", name, static_cast<int>(kept));
    }
    else
        Log::msg(2, "%s Job Finished failed %d", name, static_cast<int>(job.status));
}

void Nameregistry::jobFinished(Job& job)
{
    if (job.status != 0)
    {
        Log::msg(1, "Job %s (0x%08X) returned error %d", commandName(job.command), job.command,
                 static_cast<int>(job.status));
        Log::msg(1, "Job ERROR %d", static_cast<int>(job.status));
        // What waited for this job's answer waits no more.
        mPendingServerInfo.erase(job.userValue);
        auto info = mInformationJobs.find(job.userValue);
        if (job.command == DCMD_FND_GET_SERVER_INFORMATION_EXTENDED && info != mInformationJobs.end())
        {
            mMasterNotificationPool.removeByPoolId(info->second);
            mInformationJobs.erase(info);
            mAvailabilityJobs.erase(job.userValue);
        }
        if (job.command == DCMD_FND_ATTACH_INTERFACE_EXTENDED || job.command == DCMD_FND_ATTACH_INTERFACE_EXTENDED_SUB)
            mPendingAttach.erase(job.userValue);
        return;
    }
    switch (job.command)
    {
    case DCMD_FND_REGISTER_MASTER_INTERFACE_EX:
    {
        const int pairs = job.replyCapacity / 8;
        for (int i = 0; i < pairs; ++i)
        {
            const std::uint32_t index = getU32(job.data + i * 8);
            const std::uint32_t registryId = getU32(job.data + i * 8 + 4);
            ServerEntry* e = nullptr;
            for (int k = 0; k < mServers.size() && !e; ++k)
                if (mServers.at(k)->serverId.index == index && mServers.at(k)->masterServerId == ServerId(kNone, 0))
                    e = mServers.at(k);
            if (registryId == kNone)
            {
                Log::err("Error forwarding interface to master (see master log for details) %x %d", index,
                         static_cast<int>(registryId));
                continue;
            }
            if (e)
                e->masterServerId = ServerId(index, registryId);
            else
                sendUnregister(ServerId(index, registryId));
        }
        break;
    }
    case DCMD_FND_ATTACH_INTERFACE:
    {
        if (job.replyCapacity < 32 || !job.data)
            break;
        std::uint8_t* rec = job.data;
        const ServerId sid = ServerId::get(rec + 16);
        const ClientId cid = ClientId::get(rec + 24);
        Log::msg(1, " %s %s JobID: %u - NID: %u, PID: %d, CHID: %d, CLIENT_ID:  <%u.%u>, SERVER_ID: <%u.%u>",
                 commandName(job.command), job.retVal ? "WARNING" : "SUCCESS", job.userValue, getU32(rec + 4),
                 static_cast<int>(getU32(rec + 8)), static_cast<int>(getU32(rec + 12)), cid.registryId, cid.index,
                 sid.registryId, sid.index);
        if (job.retVal != FNDOK)
            break;
        if (job.context)
            job.context->connection().context().clients.push_back(cid);
        if (job.flags & Job::kRedirect)
            putU32(rec + 8, redirectIp(getU32(rec + 8)));
        break;
    }
    case DCMD_FND_ATTACH_INTERFACE_EXTENDED:
    case DCMD_FND_ATTACH_INTERFACE_EXTENDED_SUB:
        attachExtendedFinished(job);
        break;
    case DCMD_FND_GET_SERVER_INFORMATION:
        serverInfoFinished(job);
        break;
    case DCMD_FND_GET_SERVER_INFORMATION_EXTENDED:
        serverInfoExtendedFinished(job);
        break;
    case DCMD_FND_GET_INTERFACELIST:
    case DCMD_FND_MATCH_INTERFACELIST:
        listFinished(job);
        break;
    case DCMD_FND_NOTIFY_SERVER_AVAILABLE_EX:
    {
        const int pairs = job.data ? job.replyCapacity / 8 : 0;
        for (int i = 0; i < pairs; ++i)
        {
            const std::uint32_t poolId = getU32(job.data + i * 8);
            const std::uint32_t id = getU32(job.data + i * 8 + 4);
            if (id == kNone)
                continue;
            const int at = mMasterNotificationPool.findByPoolId(poolId);
            if (at >= 0)
                mMasterNotificationPool.at(at)->masterNotificationId = static_cast<std::int32_t>(id);
            else
                clearAtMaster(static_cast<std::int32_t>(id));
        }
        break;
    }
    case DCMD_FND_NOTIFY_SERVER_DISCONNECT:
    {
        const int at = mMasterNotificationPool.findByPoolId(job.userValue);
        const std::int32_t id = job.data && job.replyCapacity >= 4 ? static_cast<std::int32_t>(getU32(job.data)) : -1;
        if (at >= 0 && job.retVal == FNDOK)
            mMasterNotificationPool.at(at)->masterNotificationId = id;
        else if (at < 0 && job.retVal == FNDOK)
        {
            Log::msg(2, " %s %s JobID: %u create clear: %u %d ", commandName(job.command), "SUCCESS", job.userValue,
                     job.userValue, static_cast<int>(id));
            clearAtMaster(id);
        }
        break;
    }
    case DCMD_FND_NOTIFY_CLIENT_DETACH:
        storeMasterNotificationId(mClientDetach, job);
        break;
    case DCMD_FND_NOTIFY_INTERFACELIST_CHANGE:
    case DCMD_FND_NOTIFY_INTERFACELIST_MATCH:
        storeMasterNotificationId(mServerListChangeNotifications, job);
        break;
    case DCMD_FND_UNREGISTER_INTERFACE:
    case DCMD_FND_CLEAR_NOTIFICATION:
    case DCMD_FND_DETACH_INTERFACE:
        break;
    default:
        Log::warn(3, "DCMD %u command not handled", job.command);
        break;
    }
}
