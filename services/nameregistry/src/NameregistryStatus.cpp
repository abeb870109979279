// The registry's status report.
#include "Nameregistry.hpp"

#include "Log.hpp"
#include "MasterLink.hpp"
#include "Wire.hpp"

#include <cstdio>
#include <cstring>
#include <string>

using namespace Wire;

namespace
{
void dotted(std::uint32_t a, char* out, std::size_t size)
{
    std::snprintf(out, size, "%u.%u.%u.%u", (a >> 24) & 0xFF, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

// Process name on the own node, at most 15 characters.
void processName(std::int32_t pid, char* out, std::size_t size)
{
    out[0] = '\0';
    if (pid <= 0)
        return;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(pid));
    FILE* f = std::fopen(path, "r");
    if (!f)
        return;
    if (std::fgets(out, static_cast<int>(size), f))
    {
        out[std::strcspn(out, "\n")] = '\0';
        if (std::strlen(out) > 15)
            out[15] = '\0';
    }
    std::fclose(f);
}

std::string idText(std::uint32_t index, std::uint32_t registryId)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "<%d.%d>", static_cast<int>(registryId), static_cast<int>(index));
    return buf;
}
} // namespace

// ---- status report ----

const char* Nameregistry::serverName(std::uint32_t index, std::uint32_t registryId, std::uint32_t* major,
                                     std::uint32_t* minor) const
{
    if (const ServerEntry* e = mServers.findById(ServerId(index, registryId)))
    {
        *major = e->major;
        *minor = e->minor;
        return e->name.getBuffer();
    }
    for (const CachedServerInfo& c : mCache)
    {
        if (c.serverId == ServerId(index, registryId))
        {
            *major = c.major;
            *minor = c.minor;
            return c.name.getBuffer();
        }
    }
    return nullptr;
}

void Nameregistry::printList(CZyOTextStream& out, const NotificationList& list, bool byInterface)
{
    out << "     pid  Process          Notification\n";
    for (const Notification* n = list.first(); n; n = n->next)
    {
        char pid[20], proc[32];
        if (n->pid >= 0x1000000u)
            dotted(n->pid, pid, sizeof pid);
        else
            std::snprintf(pid, sizeof pid, "%d", static_cast<int>(n->pid));
        if (n->nd == 0)
            processName(static_cast<std::int32_t>(n->pid), proc, sizeof proc);
        else
            dotted(n->nd, proc, sizeof proc);
        out.streamWrite("%8s  %-16s -%u- ", pid, proc, n->id);
        if (byInterface)
            out.streamWrite("%s %u.%u", n->name.getBuffer(), n->major, n->minor);
        else
        {
            out.streamWrite("<%u.%u>", n->keyRegistry, n->keyIndex);
            std::uint32_t major = 0, minor = 0;
            if (const char* name = serverName(n->keyIndex, n->keyRegistry, &major, &minor))
                out.streamWrite(" %s %u.%u", name, major, minor);
        }
        if (n->local)
            out << " [LOCAL]";
        if (!n->active)
            out << " [INACTIVE]";
        out << "\n";
    }
}

void Nameregistry::printStatus(CZyOTextStream& out)
{
    std::lock_guard<CZyCriticalSection> lock(mLock);
    out.checkSpare(100u * static_cast<unsigned int>(mServers.size() + clientCount() + mServerConnect.size() +
                                                    mServerDisconnect.size() + mClientDetach.size()));
    Log::Settings& s = Log::settings();
    out.streamWrite("nameregistry %s\n", mMasterLink ? "slave" : "master");
    out.streamWrite(
        "compile settings: resmgr iface, tcp iface, tcp client, tcp timeo supervision, http iface, cache enabled, "
        "ipc iface, tcp send/recv timeo=%d/%d ms\n",
        s.sendTimeoutMs.load(), s.recvTimeoutMs.load());
    if (mMasterLink)
        out.streamWrite("master: %s (%sCONNECTED)\n", mMasterLink->path(), mMasterLink->isUp() ? "" : "NOT ");
    out << "version: 4.0.57\n";
    out.streamWrite("\nStatistics:");
    out.streamWrite("\n   Servers: %d|%u , cached : %d", mServers.size(), mServers.cumulative(),
                    static_cast<int>(mCache.size()));
    out.streamWrite("\n   Clients: %d|%u", clientCount(), mClientsCumulative);
    out.streamWrite("\n   Notifications : %u|%u , proxies: %d|%u", Notification::liveCount(),
                    Notification::cumulativeCount(), mMasterNotificationPool.size(),
                    mMasterNotificationPool.cumulative());
    out.streamWrite("\n      Server Connect: %d|%u", mServerConnect.size(), mServerConnect.cumulative());
    out.streamWrite("\n      Server Disconnect: %d|%u", mServerDisconnect.size(), mServerDisconnect.cumulative());
    out.streamWrite("\n      Client Detach: %d|%u", mClientDetach.size(), mClientDetach.cumulative());
    if (mMasterLink)
        out.streamWrite("\n   Jobs: %d|%u", mMasterLink->queuedJobs(), mMasterLink->cumulativeJobs());
    else
        out << "\n   Jobs: 0|0";
    out << "\n";

    if (mServers.size() > 0)
    {
        out << "\nConnected Servers:\n";
        writeServers(out);
    }
    if (!mClients.empty())
    {
        out << "\nConnected Clients:\n";
        writeClients(out);
    }
    if (mServerConnect.size() > 0)
    {
        out << "\nServer Connect Notifications:\n";
        printList(out, mServerConnect, true);
    }
    if (mServerDisconnect.size() > 0)
    {
        out << "\nServer Disconnect Notifications:\n";
        printList(out, mServerDisconnect, false);
    }
    if (mClientDetach.size() > 0)
    {
        out << "\nClient Detach Notifications:\n";
        printList(out, mClientDetach, false);
    }
    out << "\n";
}

void Nameregistry::writeServers(CZyOTextStream& out)
{
    out << "     pid  Process          ServerId       Interface\n";
    for (int i = 0; i < mServers.size(); ++i)
    {
        const ServerEntry* e = mServers.at(i);
        char pid[20], proc[32] = "";
        if (e->isTcp())
            dotted(e->pid, pid, sizeof pid);
        else
            std::snprintf(pid, sizeof pid, "%d", static_cast<int>(e->pid));
        if (e->nd == 0 && !e->isTcp())
            processName(static_cast<std::int32_t>(e->pid), proc, sizeof proc);
        out.streamWrite("%8s  %-16s %-14s %s %u.%u%s\n", pid, proc,
                        idText(e->serverId.index, e->serverId.registryId).c_str(), e->name.getBuffer(), e->major,
                        e->minor, e->local ? " [LOCAL]" : "");
    }
}

void Nameregistry::writeClients(CZyOTextStream& out)
{
    out << "     pid  Process          ClientId      ServerId        Interface\n";
    for (const ClientEntry& ce : mClients)
    {
        const std::int32_t pid = ce.info ? ce.info->processId() : 0;
        char proc[32] = "";
        if (ce.info && ce.info->isLocalPeer())
            processName(pid, proc, sizeof proc);
        out.streamWrite("%8d  %-16s %-14s%-14s", static_cast<int>(pid), proc,
                        idText(ce.clientId.index, ce.clientId.registryId).c_str(),
                        idText(ce.serverId.index, ce.serverId.registryId).c_str());
        std::uint32_t major = 0, minor = 0;
        if (const char* name = serverName(ce.serverId.index, ce.serverId.registryId, &major, &minor))
            out.streamWrite("  %s %u.%u", name, major, minor);
        out << "\n";
    }
}

void Nameregistry::printServers(CZyOTextStream& out)
{
    std::lock_guard<CZyCriticalSection> lock(mLock);
    writeServers(out);
}

void Nameregistry::printClients(CZyOTextStream& out)
{
    std::lock_guard<CZyCriticalSection> lock(mLock);
    writeClients(out);
}

void Nameregistry::printServerConnect(CZyOTextStream& out)
{
    std::lock_guard<CZyCriticalSection> lock(mLock);
    printList(out, mServerConnect, true);
}

void Nameregistry::printServerDisconnect(CZyOTextStream& out)
{
    std::lock_guard<CZyCriticalSection> lock(mLock);
    printList(out, mServerDisconnect, false);
}

void Nameregistry::printClientDetach(CZyOTextStream& out)
{
    std::lock_guard<CZyCriticalSection> lock(mLock);
    printList(out, mClientDetach, false);
}

void Nameregistry::printCache(CZyOTextStream& out)
{
    std::lock_guard<CZyCriticalSection> lock(mLock);
    out.streamWrite("Cached server info: server cache size=%d, server notifications cache size=%d\r\n\r\n",
                    static_cast<int>(mCache.size()), mServerNotificationsCache.size());
    for (std::size_t i = 0; i < mCache.size(); ++i)
    {
        const CachedServerInfo& c = mCache[i];
        out.streamWrite("[%d] %s %u.%u -> <%u.%u>, NID: %u, PID: %u, CHID: %u\r\n", static_cast<int>(i),
                        c.name.getBuffer(), c.major, c.minor, c.serverId.registryId, c.serverId.index, c.nd, c.pid,
                        c.chid);
    }
}
