// The registry's tables and operations, with the access rule.
#include "Nameregistry.hpp"

#include "Job.hpp"
#include "Log.hpp"
#include "MasterLink.hpp"
#include "NameregistryInternal.hpp"
#include "RemoteNotificationProcessor.hpp"
#include "Wire.hpp"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

using namespace Wire;

MasterLink::~MasterLink() = default;

namespace
{
int defaultTranslate(int remoteNd, int localNd)
{
    (void)remoteNd;
    return localNd;
}
} // namespace

Nameregistry& Nameregistry::instance()
{
    static Nameregistry core;
    return core;
}

Nameregistry::Nameregistry()
    : mTable(0), mServerDisconnect(mTable, [this](Notification& n) { releaseNotification(n); }),
      mClientDetach(mTable, [this](Notification& n) { releaseNotification(n); }),
      mServerConnect(mTable, [this](Notification& n) { releaseNotification(n); }),
      mServerListChangeNotifications(mTable, [this](Notification& n) { releaseNotification(n); }),
      mServerNotificationsCache(mTable, [this](Notification& n) { releaseNotification(n); }),
      mMasterNotificationPool([this](std::int32_t id) { clearAtMaster(id); }), mTranslate(defaultTranslate)
{
    mSlaveExtendedIds.reserve(10);
}

Nameregistry::~Nameregistry() = default;

void Nameregistry::init(MasterLink* masterLink, NdTranslate translate, const char* configPath, int id, bool caching,
                        bool async)
{
    std::lock_guard<CZyCriticalSection> lock(mLock);
    mMasterLink = masterLink;
    if (translate)
        mTranslate = translate;
    mConfig.load(configPath ? configPath : "");
    mConfig.setTreeMode(id > 0);
    if (id <= 0)
    {
        mCaching = caching;
        mAsync = false;
        mRegistryId = masterLink ? 0 : kMasterRegistryId;
    }
    else
    {
        mRegistryId = static_cast<std::uint32_t>(id);
        mCaching = caching;
        mAsync = async;
    }
}

void Nameregistry::setNotifyAddress(std::uint32_t first, std::uint32_t second)
{
    std::lock_guard<CZyCriticalSection> lock(mLock);
    mNotifyAddress[0] = first;
    mNotifyAddress[1] = second;
}

bool Nameregistry::isTcpName(const char* name)
{
    const std::size_t len = std::strlen(name);
    return len > 4 && std::strcmp(name + len - 4, "_tcp") == 0;
}

bool Nameregistry::masterUp() const
{
    return mMasterLink && mMasterOpen;
}

void Nameregistry::sendToMaster(Job* job)
{
    mJobsInFlight.insert(job);
    mMasterLink->queue(job);
}

ServerEntry* Nameregistry::findServer(const char* name, std::uint32_t major, std::uint32_t minor) const
{
    ServerEntry* e = mServers.findByName(name);
    if (e && e->major == major && e->minor >= minor)
        return e;
    return nullptr;
}

std::uint32_t Nameregistry::redirectIp(std::uint32_t address) const
{
    const std::uint32_t to = mConfig.redirect(address);
    if (to != address)
        Log::msg(5, "Redirecting service ip: %d.%d.%d.%d => %d.%d.%d.%d", (address >> 24) & 0xFF,
                 (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF, (to >> 24) & 0xFF, (to >> 16) & 0xFF,
                 (to >> 8) & 0xFF, to & 0xFF);
    return to;
}

int Nameregistry::findClient(const ClientId& id) const
{
    for (std::size_t i = 0; i < mClients.size(); ++i)
        if (mClients[i].clientId == id)
            return static_cast<int>(i);
    return -1;
}

const CachedServerInfo* Nameregistry::findCached(const char* name, std::uint32_t major, std::uint32_t minor) const
{
    for (const CachedServerInfo& c : mCache)
        if (std::strcmp(c.name.getBuffer(), name) == 0 && c.major == major && c.minor == minor)
            return &c;
    return nullptr;
}

std::uint32_t Nameregistry::translateNd(ConnectionInfo& info, std::uint32_t nd) const
{
    return static_cast<std::uint32_t>(mTranslate(static_cast<int>(info.peer()), static_cast<int>(nd)));
}

std::uint32_t Nameregistry::answerPid(const ServerEntry& entry, ConnectionInfo& info) const
{
    if (entry.isTcp() && entry.pid == kLoopback && info.kind() == ConnectionInfo::TCP)
        return info.localAddress();
    return entry.pid;
}

void Nameregistry::putEntryInfo(std::uint8_t* rec, const ServerEntry& e, ConnectionInfo& info) const
{
    putU32(rec, translateNd(info, e.nd));
    putU32(rec + 4, answerPid(e, info));
    putU32(rec + 8, e.chid);
    e.serverId.put(rec + 16);
}

ClientId Nameregistry::addLocalClient(const ServerId& sid, const std::shared_ptr<ConnectionInfo>& info)
{
    const ClientId cid(mNextClient++, mRegistryId);
    ClientEntry ce{cid, sid, info};
    mClients.push_back(ce);
    ++mClientsCumulative;
    return cid;
}

// An attach record from the cache: the requested version, the cached nd
// untranslated, and a client id of this registry.
void Nameregistry::attachCached(const CachedServerInfo& c, const Descriptor& d, MessageContext& ctx,
                                ConnectionContext& cc, std::uint8_t* rec)
{
    putU16(rec, d.major);
    putU16(rec + 2, d.minor);
    putU32(rec + 4, c.nd);
    putU32(rec + 8, c.pid);
    putU32(rec + 12, c.chid);
    c.serverId.put(rec + 16);
    const ClientId cid = addLocalClient(c.serverId, ctx.sharedConnection());
    cid.put(rec + 24);
    cc.clients.push_back(cid);
}

void Nameregistry::releaseNotification(Notification& n)
{
    if (n.connection >= 0)
    {
        mTable.release(n.connection);
        n.connection = -1;
    }
    if (std::shared_ptr<ConnectionContext> owner = n.owner.lock())
        owner->notifications.remove(n.id);
    if (n.poolId != 0)
    {
        const std::uint32_t pool = n.poolId;
        mMasterNotificationPool.release(n);
        Log::msg(1, "NOTIFICATION_ID %u %d", n.id, static_cast<int>(pool));
    }
    else if (n.masterNotificationId != -1)
        clearAtMaster(n.masterNotificationId);
}

// ---- access rule ----

bool Nameregistry::isGroupMember(std::int32_t uid, std::int32_t gid) const
{
    if (uid < 0)
        return false;
    const group* g = getgrgid(static_cast<gid_t>(gid));
    if (!g || !g->gr_mem)
        return false;
    for (char** member = g->gr_mem; *member; ++member)
    {
        const passwd* pw = getpwnam(*member);
        if (pw && static_cast<std::int32_t>(pw->pw_uid) == uid)
            return true;
    }
    return false;
}

bool Nameregistry::accessCheck(std::int32_t uid, std::int32_t gid, const char* interfaceName) const
{
    if (uid == -1)
        return false;
    if (uid == 0)
        return true;
    const passwd* pw = getpwuid(static_cast<uid_t>(uid));
    const std::string user = pw ? pw->pw_name : "<unknown>";
    if (Log::settings().verbosity.load() > 0)
        Log::msg(3, " User %s wants to attach to interface %s", user.c_str(), interfaceName);
    if (isGroupMember(uid, gid))
        return true;
    const group* g = getgrgid(static_cast<gid_t>(gid));
    Log::err(" Attaching to interface %s denied for user %s", interfaceName, user.c_str());
    Log::err(" Only users of group %s are allowed to attach to the interface %s", g ? g->gr_name : "<unknown>",
             interfaceName);
    return false;
}

// ---- registry operations ----

ServerEntry* Nameregistry::addServer(ConnectionInfo& info, ConnectionContext& cc, const Descriptor& d,
                                     std::uint32_t pid, std::uint32_t chid, std::int32_t gid, const ServerId* givenId)
{
    if (mServers.findByName(d.name))
    {
        Log::err(" Interface %s already exists", d.name);
        return nullptr;
    }
    ServerEntry* e = new ServerEntry;
    e->seq = mNextSeq++;
    e->serverId = givenId ? *givenId : ServerId(mNextServer++, mRegistryId);
    e->nd = info.peer();
    e->pid = pid;
    e->chid = chid;
    e->name = CZyString(d.name);
    e->major = d.major;
    e->minor = d.minor;
    e->gid = gid;
    e->local = isLocal(d.name);
    mServers.insert(e);
    cc.servers.push_back(e->serverId);
    return e;
}

void Nameregistry::serverAdded(const ServerEntry& e)
{
    mServerConnect.fireServerConnect(e.name.getBuffer(), e.major, e.minor, e.gid,
                                     [this](std::int32_t uid, std::int32_t gid) { return isGroupMember(uid, gid); });
    Log::msg(1, "server list changed: %s added", e.name.getBuffer());
    mServerListChangeNotifications.triggerAll(e.name.getBuffer());
}

std::int32_t Nameregistry::attach(ServerEntry& e, MessageContext& ctx, ConnectionContext& cc, std::uint8_t* rec)
{
    ConnectionInfo& info = ctx.connection();
    if (e.gid != -1)
    {
        if (!info.isLocalPeer())
        {
            Log::err(" Access restricted interfaces can only be attached locally");
            Log::err(" Attaching to interface failed");
            return FNDAccessDenied;
        }
        if (!accessCheck(info.userId(), e.gid, e.name.getBuffer()))
        {
            Log::err(" Attaching to interface failed");
            return FNDAccessDenied;
        }
    }
    const std::uint32_t nd = translateNd(info, e.nd);
    const std::uint32_t pid = answerPid(e, info);
    putU16(rec, static_cast<std::uint16_t>(e.major));
    putU16(rec + 2, static_cast<std::uint16_t>(e.minor));
    putU32(rec + 4, nd);
    putU32(rec + 8, pid);
    putU32(rec + 12, e.chid);
    e.serverId.put(rec + 16);
    ClientId cid;
    if (mCaching && info.registryLink)
    {
        // The forwarding registry keeps its own client id in this field.
        cid = ClientId::get(rec + 24);
        if (cid.index != 0 || cid.registryId != 0)
            cc.clients.push_back(cid);
    }
    else
    {
        cid = ClientId(mNextClient++, mConfig.treeMode() ? mRegistryId : e.serverId.registryId);
        cid.put(rec + 24);
        ClientEntry ce;
        ce.clientId = cid;
        ce.serverId = e.serverId;
        ce.info = ctx.sharedConnection();
        mClients.push_back(ce);
        ++mClientsCumulative;
        cc.clients.push_back(cid);
    }
    Log::msg(1, " SUCCESS - NID: %u, PID: %d, CHID: %d, CLIENT_ID: <%u.%u>, SERVER_ID: <%u.%u>", nd,
             static_cast<int>(pid), static_cast<int>(e.chid), cid.registryId, cid.index, e.serverId.registryId,
             e.serverId.index);
    return FNDOK;
}

void Nameregistry::undoAttach(ConnectionContext& cc, const std::uint8_t* record)
{
    const ClientId cid = ClientId::get(record + 24);
    const int at = findClient(cid);
    if (at >= 0)
    {
        mClients.erase(at);
        --mClientsCumulative;
    }
    cc.clients.remove(cid);
}

Notification* Nameregistry::setKeyed(NotificationList& list, ConnectionInfo& info, ConnectionContext& cc,
                                     const Target& t, std::uint32_t index, std::uint32_t registryId)
{
    Notification* n = Notification::make(info, t, mTable);
    if (!n)
        return nullptr;
    n->keyIndex = index;
    n->keyRegistry = registryId;
    list.push(n);
    cc.notifications.push_back(n->id);
    return n;
}

std::int64_t Nameregistry::setServerDisconnect(ConnectionInfo& info, ConnectionContext& cc, const Target& t,
                                               const ServerId& id)
{
    Notification* n = setKeyed(mServerDisconnect, info, cc, t, id.index, id.registryId);
    if (!n)
        return -1;
    const std::uint32_t nid = n->id;
    if (!mServers.findById(id))
    {
        if (id.registryId == mRegistryId || !masterUp())
            mServerDisconnect.fireById(nid, true);
        else
            bindToPool(*n, serverPool(id)); // the master tells when it goes
    }
    return nid;
}

std::int64_t Nameregistry::setClientDetach(ConnectionInfo& info, ConnectionContext& cc, const Target& t,
                                           const ClientId& id)
{
    Notification* n = setKeyed(mClientDetach, info, cc, t, id.index, id.registryId);
    if (!n)
        return -1;
    const std::uint32_t nid = n->id;
    const bool ours = id.registryId == mRegistryId;
    if (masterUp() && !ours)
    {
        std::uint8_t req[32] = {0};
        putU16(req, kProtocolMajor);
        putU16(req + 2, kProtocolMinor);
        id.put(req + 8);
        forwardNotification(DCMD_FND_NOTIFY_CLIENT_DETACH, req, sizeof req, 16, kPulseMasterClientDetach, nid);
    }
    else if (findClient(id) < 0 && (!mCaching || ours))
        mClientDetach.fireById(nid, true);
    return nid;
}

std::int32_t Nameregistry::setServerAvailable(ConnectionInfo& info, ConnectionContext& cc, const Target& t,
                                              const Descriptor& d, std::uint32_t* id, bool cachedCounts)
{
    ServerEntry* e = findServer(d.name, d.major, d.minor);
    const std::int32_t uid = info.userId();
    if (e && e->gid != -1 && !accessCheck(uid, e->gid, d.name))
        return FNDAccessDenied;
    Notification* n = Notification::make(info, t, mTable);
    if (!n)
        return FNDBadArgument;
    n->name = CZyString(d.name);
    n->major = d.major;
    n->minor = d.minor;
    n->local = isLocal(d.name) ? 1u : 0u;
    n->uid = uid;
    *id = n->id;
    mServerConnect.push(n);
    cc.notifications.push_back(n->id);
    if (e || (cachedCounts && mCaching && findCached(d.name, d.major, d.minor)))
        mServerConnect.fireById(n->id, true);
    return FNDOK;
}

void Nameregistry::logCommand(int level, MessageContext& ctx, std::uint32_t code, const Descriptor& d)
{
    Log::msg(level, "*[%d] %s %s %d.%d%s", static_cast<int>(ctx.connection().number()), commandName(code), d.name,
             d.major, d.minor, isLocal(d.name) ? " [LOCAL]" : "");
}
