// What the registry undoes when a connection closes.
#include "Nameregistry.hpp"

#include "Job.hpp"
#include "Log.hpp"
#include "RemoteNotificationProcessor.hpp"
#include "Wire.hpp"

using namespace Wire;

// ---- connection loss ----

void Nameregistry::connectionClosed(ConnectionInfo& info, bool registryLink)
{
    std::lock_guard<CZyCriticalSection> lock(mLock);
    ConnectionContext& cc = info.context();

    // 1. A slave registry's ids are no longer known.
    if (registryLink)
    {
        mSlaveExtendedIds.remove(cc.slaveId);
        for (std::uint32_t id : cc.slaveIds)
        {
            Log::msg(2, "+handleSlaveClosed SlaveId : <%d>", static_cast<int>(id));
            mSlaveExtendedIds.remove(id);
        }
    }
    // 2. Its servers go, with every client attached to them.
    TZyVector<CZyString> removed;
    for (const ServerId& sid : cc.servers)
    {
        Log::msg(2, "+CLOSE SERVER_ID: <%d.%d>", static_cast<int>(sid.registryId), static_cast<int>(sid.index));
        ServerEntry* e = mServers.findById(sid);
        if (!e)
            continue;
        removed.push_back(e->name);
        unregisterInterfaceMaster(*e);
        mServers.remove(e);
        for (int i = static_cast<int>(mClients.size()) - 1; i >= 0; --i)
        {
            const ClientEntry& ce = mClients[static_cast<std::size_t>(i)];
            if (ce.serverId != sid)
                continue;
            Log::msg(3, "Removing client <%d.%d> due to server disconnect of <%u.%u>",
                     static_cast<int>(ce.clientId.registryId), static_cast<int>(ce.clientId.index), sid.registryId,
                     sid.index);
            mClients.erase(i);
        }
    }
    // 3. Its attachments go.
    for (const ClientId& cid : cc.clients)
    {
        Log::msg(2, "+CLOSE CLIENT_ID: <%d.%d>", static_cast<int>(cid.registryId), static_cast<int>(cid.index));
        const int at = findClient(cid);
        if (at >= 0)
            mClients.erase(at);
        if (masterUp())
        {
            std::uint8_t req[16] = {0};
            putU16(req, kProtocolMajor);
            putU16(req + 2, kProtocolMinor);
            cid.put(req + 8);
            sendToMaster(Job::create(DCMD_FND_DETACH_INTERFACE, mNextJob++, req, sizeof req, 0));
        }
    }
    // 4. Those waiting for its servers hear of the disconnect.
    for (const ServerId& sid : cc.servers)
        mServerDisconnect.fireAndRemoveByKey(sid.index, sid.registryId);
    // 5. Those waiting for its clients hear of the detach.
    if (mCaching && registryLink)
    {
        mClientDetach.fireAndRemoveByKeyRegistry(cc.slaveId, true);
        for (std::uint32_t id : cc.slaveIds)
        {
            Log::msg(2, "+CDetach SlaveIds : %d", static_cast<int>(id));
            mClientDetach.fireAndRemoveByKeyRegistry(id, true);
        }
    }
    else
    {
        for (const ClientId& cid : cc.clients)
            mClientDetach.fireAndRemoveByKey(cid.index, cid.registryId);
    }
    // 6. Its own notifications go.
    const TZyVector<std::uint32_t> ids = cc.notifications;
    mServerDisconnect.removeByIds(ids);
    mClientDetach.removeByIds(ids);
    mServerConnect.removeByIds(ids);
    mServerListChangeNotifications.removeByIds(ids);
    RemoteNotificationProcessor::dropQueuedAll(ids);
    // 7. The server list changed.
    const bool hadServers = !cc.servers.empty();
    if (hadServers)
        mServerListChangeNotifications.triggerRemoved(removed);
    // 8. Its IPC channels return to the pool.
    for (std::uint16_t ch : cc.ipcChannels)
        mConfig.giveBackIpcChannel(ch);

    cc.servers.clear();
    cc.clients.clear();
    cc.notifications.clear();
    cc.ipcChannels.clear();
}
