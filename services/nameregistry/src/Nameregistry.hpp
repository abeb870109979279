#ifndef NAMEREGISTRY_NAMEREGISTRY_HPP
#define NAMEREGISTRY_NAMEREGISTRY_HPP

// The registry core: servers, clients, cached remote servers and the
// notification lists, with the command dispatcher, connection clean-up and
// the status report. One lock guards all of it.
#include "ConfigFile.hpp"
#include "ConnectionContext.hpp"
#include "Ids.hpp"
#include "MessageContext.hpp"
#include "NotificationConnectionTable.hpp"
#include "NotificationList.hpp"
#include "NotificationPool.hpp"
#include "ServerList.hpp"

#include <corekit/ZyCriticalSection.hpp>
#include <corekit/ZyOTextStream.hpp>
#include <corekit/ZyString.hpp>
#include <corekit/ZyVector.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

class MasterLink;
struct Job;

struct ClientEntry
{
    ClientId clientId;
    ServerId serverId;
    std::shared_ptr<ConnectionInfo> info;
};

struct CachedServerInfo
{
    CZyString name;
    std::uint32_t major = 0, minor = 0;
    std::uint32_t nd = 0, pid = 0, chid = 0;
    std::uint32_t reserved = 0;
    ServerId serverId;
};

class Nameregistry
{
public:
    // Expresses a node descriptor of this node as seen from another node.
    typedef int (*NdTranslate)(int remoteNd, int localNd);

    static const std::uint32_t kFirstServerIndex = 500001;
    static const std::uint32_t kFirstClientIndex = 100001;
    static const std::uint32_t kMasterRegistryId = 1000;
    // Pulses of the master link's worker.
    static const int kPulseMasterUp = 10;
    static const int kPulseMasterDown = 11;
    static const int kPulseJobFinished = 12;
    // The master's notifications for this registry.
    static const int kPulseMasterServerAvailable = 20;
    static const int kPulseMasterServerDisconnect = 21;
    static const int kPulseMasterClientDetach = 22;
    static const int kPulseMasterServerListChange = 23;
    static const int kPulseMasterAttachExtended = 24;
    // A forwarded list asks the master for at most this many records.
    static const std::uint32_t kMaxForwardedListRecords = 4096;

    static Nameregistry& instance();

    Nameregistry();
    ~Nameregistry();

    // Where the master's notifications for this registry go (the two
    // words of a notification target after code and value).
    void setNotifyAddress(std::uint32_t first, std::uint32_t second);
    // The first indices of this registry's ids: a registry started again
    // on its node begins past what its predecessors gave, which parties
    // that outlived them still hold (starts: the registries started there
    // before this one).
    void beginIdsAfter(std::uint32_t starts)
    {
        const std::uint32_t shift = (starts % kIdRuns) * kIdRun;
        mNextServer = kFirstServerIndex + shift;
        mNextClient = kFirstClientIndex + shift;
    }
    static const std::uint32_t kIdRun = 1u << 20;
    static const std::uint32_t kIdRuns = 2048u;
    void init(MasterLink* masterLink, NdTranslate translate, const char* configPath, int id, bool caching, bool async);

    // Runs one command; false when the code is not a command of the
    // registry (nothing answered: the transport refuses it).
    bool handleDevctl(std::uint32_t code, MessageContext& context, ConnectionContext& connection);
    void handlePulse(int code, std::intptr_t value);
    void printStatus(CZyOTextStream& out);
    void printCache(CZyOTextStream& out);
    // Single tables of the status report (HTTP page).
    void printServers(CZyOTextStream& out);
    void printClients(CZyOTextStream& out);
    void printServerConnect(CZyOTextStream& out);
    void printServerDisconnect(CZyOTextStream& out);
    void printClientDetach(CZyOTextStream& out);
    // The connection-loss sequence (ConnectionContext::handleClosed).
    void connectionClosed(ConnectionInfo& info, bool registryLink);

    bool isLocal(const char* name) const { return mConfig.isLocal(name); }
    bool isForwarded(const char* name) const { return mConfig.isForwarded(name); }
    ServerEntry* findServer(const char* name, std::uint32_t major, std::uint32_t minor) const;
    std::uint32_t redirectIp(std::uint32_t address) const;
    // Names ending in "_tcp" carry an IPv4 address instead of a pid.
    static bool isTcpName(const char* name);

    std::uint32_t registryId() const { return mRegistryId; }
    bool caching() const { return mCaching; }
    bool async() const { return mAsync; }
    ConfigFile& config() { return mConfig; }
    const ServerList& servers() const { return mServers; }
    int clientCount() const { return static_cast<int>(mClients.size()); }
    NotificationPoolTable& pools() { return mMasterNotificationPool; }

private:
    typedef void (Nameregistry::*Handler)(std::uint32_t, const std::uint8_t*, int, MessageContext&, ConnectionContext&);

    // Commands.
    void cmdRegister(std::uint32_t, const std::uint8_t*, int, MessageContext&, ConnectionContext&);
    void cmdRegisterEx(std::uint32_t, const std::uint8_t*, int, MessageContext&, ConnectionContext&);
    void cmdUnregister(std::uint32_t, const std::uint8_t*, int, MessageContext&, ConnectionContext&);
    void cmdAttach(std::uint32_t, const std::uint8_t*, int, MessageContext&, ConnectionContext&);
    void cmdAttachExtended(std::uint32_t, const std::uint8_t*, int, MessageContext&, ConnectionContext&);
    void cmdDetach(std::uint32_t, const std::uint8_t*, int, MessageContext&, ConnectionContext&);
    void cmdServerInfo(std::uint32_t, const std::uint8_t*, int, MessageContext&, ConnectionContext&);
    void cmdServerInfoExtended(std::uint32_t, const std::uint8_t*, int, MessageContext&, ConnectionContext&);
    void cmdNotifyDisconnect(std::uint32_t, const std::uint8_t*, int, MessageContext&, ConnectionContext&);
    void cmdNotifyDetach(std::uint32_t, const std::uint8_t*, int, MessageContext&, ConnectionContext&);
    void cmdNotifyAvailable(std::uint32_t, const std::uint8_t*, int, MessageContext&, ConnectionContext&);
    void cmdNotifyAvailableEx(std::uint32_t, const std::uint8_t*, int, MessageContext&, ConnectionContext&);
    void cmdClear(std::uint32_t, const std::uint8_t*, int, MessageContext&, ConnectionContext&);
    void cmdGetList(std::uint32_t, const std::uint8_t*, int, MessageContext&, ConnectionContext&);
    void cmdMatchList(std::uint32_t, const std::uint8_t*, int, MessageContext&, ConnectionContext&);
    void cmdNotifyListChange(std::uint32_t, const std::uint8_t*, int, MessageContext&, ConnectionContext&);
    void cmdNotifyListMatch(std::uint32_t, const std::uint8_t*, int, MessageContext&, ConnectionContext&);
    void cmdGetIpcChannel(std::uint32_t, const std::uint8_t*, int, MessageContext&, ConnectionContext&);
    void cmdMasterPingId(std::uint32_t, const std::uint8_t*, int, MessageContext&, ConnectionContext&);
    void cmdRegisterMasterEx(std::uint32_t, const std::uint8_t*, int, MessageContext&, ConnectionContext&);

    // Registry operations.
    ServerEntry* addServer(ConnectionInfo& info, ConnectionContext& cc, const Wire::Descriptor& d, std::uint32_t pid,
                           std::uint32_t chid, std::int32_t gid, const ServerId* givenId);
    void serverAdded(const ServerEntry& entry);
    std::int32_t attach(ServerEntry& entry, MessageContext& ctx, ConnectionContext& cc, std::uint8_t* record);
    // Takes back an attachment that attach() made into record.
    void undoAttach(ConnectionContext& cc, const std::uint8_t* record);
    // Removes a notification of this connection, also one that fired a moment ago.
    void dropNotification(ConnectionContext& cc, std::uint32_t id);
    bool accessCheck(std::int32_t uid, std::int32_t gid, const char* interfaceName) const;
    bool isGroupMember(std::int32_t uid, std::int32_t gid) const;
    std::uint32_t answerPid(const ServerEntry& entry, ConnectionInfo& info) const;
    // nd, pid, chid and ServerId of a registered server as a client sees them.
    void putEntryInfo(std::uint8_t* rec, const ServerEntry& e, ConnectionInfo& info) const;
    ClientId addLocalClient(const ServerId& sid, const std::shared_ptr<ConnectionInfo>& info);
    void attachCached(const CachedServerInfo& c, const Wire::Descriptor& d, MessageContext& ctx, ConnectionContext& cc,
                      std::uint8_t* rec);
    std::uint32_t translateNd(ConnectionInfo& info, std::uint32_t nd) const;
    // A notification on a ServerId or ClientId, in its list and its owner's
    // ids; null when it cannot be made.
    Notification* setKeyed(NotificationList& list, ConnectionInfo& info, ConnectionContext& cc, const Wire::Target& t,
                           std::uint32_t index, std::uint32_t registryId);
    // Set operations; the notification id or -1.
    std::int64_t setServerDisconnect(ConnectionInfo& info, ConnectionContext& cc, const Wire::Target& t,
                                     const ServerId& id);
    std::int64_t setClientDetach(ConnectionInfo& info, ConnectionContext& cc, const Wire::Target& t,
                                 const ClientId& id);
    // FNDOK with the id in *id, or the refusal. cachedCounts: a cached
    // server counts as present (not for the _EX form).
    std::int32_t setServerAvailable(ConnectionInfo& info, ConnectionContext& cc, const Wire::Target& t,
                                    const Wire::Descriptor& d, std::uint32_t* id, bool cachedCounts = true);
    int findClient(const ClientId& id) const;
    const CachedServerInfo* findCached(const char* name, std::uint32_t major, std::uint32_t minor) const;
    void releaseNotification(Notification& n);
    void clearAtMaster(std::int32_t masterNotificationId);
    bool masterUp() const;
    void registerInterfacesMaster();
    void sendToMaster(Job* job);
    void sendUnregister(const ServerId& id);
    void masterOpened();
    void masterLost();
    void jobFinished(Job& job);
    void serverInfoFinished(Job& job);
    void serverInfoExtendedFinished(Job& job);
    void attachExtendedFinished(Job& job);
    void listFinished(Job& job);
    void masterServerAvailable(std::uint32_t poolId);
    void masterServerDisconnect(std::uint32_t poolId);
    void masterAttachExtended(std::uint32_t poolId);
    void masterClientDetach(std::uint32_t localId);
    void masterServerListChange(std::uint32_t localId);

    // Tree mode: pools of notifications at the master.
    void bindToPool(Notification& n, int poolIndex);
    void sendServerConnectNotifications();
    // The pool that watches a remote server; asks the master when new.
    int serverPool(const ServerId& sid);
    void addCacheWatch(int poolIndex, const ServerId& sid);
    void cacheServer(const char* name, std::uint32_t major, std::uint32_t minor, std::uint32_t nd, std::uint32_t pid,
                     std::uint32_t chid, std::uint32_t reserved, const ServerId& sid);
    void dropCacheOf(const ServerId& sid);
    // GET_SERVER_INFORMATION_EXTENDED at the master for a new information
    // pool; the job id.
    std::uint32_t requestServerInfoExtended(const Wire::Descriptor& d, const Wire::Target& clientTarget,
                                            MessageContext* ctx);
    void attachThroughMaster(std::uint32_t code, const std::uint8_t* req, MessageContext& ctx, ConnectionContext& cc,
                             const Wire::Descriptor& d, const Wire::Target& first, const Wire::Target& second,
                             bool both);
    // A notification of this registry passed to the master with this
    // registry's target {code, local id}; the job id is the local id.
    void forwardNotification(std::uint32_t command, const std::uint8_t* req, int length, int targetAt,
                             std::uint32_t pulseCode, std::uint32_t localId);
    void storeMasterNotificationId(NotificationList& list, const Job& job);
    void unregisterInterfaceMaster(ServerEntry& entry);
    void logCommand(int level, MessageContext& ctx, std::uint32_t code, const Wire::Descriptor& d);

    // Status report pieces.
    void printList(CZyOTextStream& out, const NotificationList& list, bool byInterface);
    void writeServers(CZyOTextStream& out);
    void writeClients(CZyOTextStream& out);
    const char* serverName(std::uint32_t index, std::uint32_t registryId, std::uint32_t* major,
                           std::uint32_t* minor) const;

    CZyCriticalSection mLock;
    ServerList mServers;
    TZyVector<CachedServerInfo> mCache;
    TZyVector<ClientEntry> mClients;
    std::uint32_t mClientsCumulative = 0;

    NotificationConnectionTable mTable;
    NotificationList mServerDisconnect;
    NotificationList mClientDetach;
    NotificationList mServerConnect;
    NotificationList mServerListChangeNotifications;
    NotificationList mServerNotificationsCache;
    NotificationPoolTable mMasterNotificationPool;

    std::uint32_t mNextClient = kFirstClientIndex;
    std::uint32_t mNextServer = kFirstServerIndex;
    std::uint32_t mNextJob = 1;
    std::uint32_t mNextSeq = 1;
    std::uint32_t mRegistryId = kMasterRegistryId;

    ConfigFile mConfig;
    bool mCaching = false;
    bool mAsync = false;
    MasterLink* mMasterLink = nullptr;
    bool mMasterOpen = false;
    std::unordered_set<Job*> mJobsInFlight;
    struct PendingServerInfo
    {
        std::string name;
        std::uint32_t major = 0, minor = 0;
        Wire::Target clientTarget; // the client's own disconnect target (extended form)
    };
    std::unordered_map<std::uint32_t, PendingServerInfo> mPendingServerInfo;
    // Extended attaches waiting for the master: the local notification ids.
    struct PendingAttach
    {
        std::uint32_t first = 0, second = 0;
    };
    std::map<std::uint32_t, PendingAttach> mPendingAttach;
    std::uint32_t mNextAttachSeq = 1;
    // Job id to pool id: availability pools whose notifications fire when
    // the server information arrives, and information pools.
    std::map<std::uint32_t, std::uint32_t> mAvailabilityJobs;
    std::map<std::uint32_t, std::uint32_t> mInformationJobs;
    std::uint32_t mNotifyAddress[2] = {0, 0};
    NdTranslate mTranslate = nullptr;
    TZyVector<std::uint32_t> mSlaveExtendedIds;
};

#endif
