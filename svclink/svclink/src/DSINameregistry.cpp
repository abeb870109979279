/*
 * Wraps the name registry's C calls behind one process-wide handle that is opened on first use and
 * shared by all threads. Each operation passes a lambda to call(), which fetches the handle, runs
 * the lambda and, when the registry has gone, reopens it and runs the lambda once more. A
 * generation number counts successful opens, so that holders of party or notification ids can tell
 * whether their ids still belong to the present handle. The handle is read and changed under
 * accessLock(), while the registry calls themselves run outside it.
 */
#include <svclink/DSINameregistry.hpp>
#include <svclink/DSIServer.hpp>

#include <corekit/ZyAutoLock.hpp>
#include <corekit/ZyCriticalSection.hpp>
#include <corekit/ZySyslog.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <vector>

CZyTraceScopeDef gsTraceServerScopeDef_sys_marlock_dsi_CDSINameregistry_global("sys_marlock_dsi_CDSINameregistry",
                                                                               "global");
namespace
{
CZyTraceScope const sTrace(gsTraceServerScopeDef_sys_marlock_dsi_CDSINameregistry_global);

// Guarded by accessLock(); negative means not open.
int sHandle = -1;
// Opens of the handle so far: a party or notification id is good at the
// registry only while the handle it came through is open.
std::atomic<unsigned> sGeneration{0};
CZyCriticalSection& accessLock()
{
    static CZyCriticalSection sLock;
    return sLock;
}
// Builds the lock during this file's static initialisation. An earlier call from elsewhere works
// too, since accessLock() constructs it on first use.
struct SInit
{
    SInit() { accessLock(); }
} const sInit;
} // namespace

namespace
{
// A handle whose registry has gone counts as not open: the next call opens
// the registry again. A failed send to a registry still running keeps the
// handle: closing it would drop every registration made through it.
void dropIfGone(int handle)
{
    // Probing, logging and closing can change errno, so the caller's value is put back at the end.
    int const saved = errno;
    TZyAutoLock<CZyCriticalSection> guard(accessLock());
    // The comparison with the shared handle matters when two threads fail together: the first
    // closes and reopens, and the second must not close the new handle because of its failure on
    // the old one.
    if (sHandle == handle && handle >= 0 && !SBHandleAlive(handle))
    {
        ZySyslog::logMsg(0, ZySyslog::WARNING, "DSI: nameregistry gone (errno %d), opening it again", saved);
        SBClose(sHandle);
        sHandle = -1;
    }
    errno = saved;
}

// Runs one registry call; when the registry has gone since the handle was
// opened, once more on a new handle.
template <class F> int call(F f)
{
    // May be negative when opening failed; f still runs then, and its result is what the caller
    // gets.
    int h = CDSINameregistry::GetSBHandle();
    int r = f(h);
    if (r == -1 && SBRegistryGone(errno) != 0)
    {
        // There is one retry, not a loop. If the reopen fails, r keeps the -1 of the first
        // attempt. If the handle turns out to be alive, the same one is used again.
        dropIfGone(h);
        h = CDSINameregistry::GetSBHandle();
        if (h >= 0)
            r = f(h);
    }
    return r;
}
} // namespace

char const* CDSINameregistry::path()
{
    char const* path = std::getenv("DSINAMEREGISTRY");
    return path == nullptr ? "/srv/nameregistry" : path;
}

// Opens the registry when needed and returns the shared handle, or -1 on failure. A failed open
// leaves the generation alone and is tried again on the next call.
int CDSINameregistry::GetSBHandle()
{
    TZyAutoLock<CZyCriticalSection> guard(accessLock());
    // 0 is a valid handle.
    if (sHandle < 0)
    {
        sHandle = SBOpen(path());
        if (sHandle < 0)
        {
            ZySyslog::logMsg(0, ZySyslog::ERROR, "DSI: Error opening nameregistry (%s)", path());
            sHandle = -1;
        }
        else
            ++sGeneration;
    }
    return sHandle;
}

unsigned CDSINameregistry::generation()
{
    return sGeneration.load();
}

// Returns the generation after the check, for comparison with one stored earlier. With a living
// registry it stays, say, 3; after a successful reopen it is 4, and ids obtained under 3 are void.
// If the reopen fails it also stays 3, so an equal number does not prove that the registry is
// reachable.
unsigned CDSINameregistry::reopenIfGone()
{
    int h = -1;
    {
        // The handle is copied in a short locked section of its own, because dropIfGone() takes
        // the same lock.
        TZyAutoLock<CZyCriticalSection> guard(accessLock());
        h = sHandle;
    }
    if (h >= 0)
        dropIfGone(h);
    GetSBHandle();
    return generation();
}

// The next registry call opens a new handle and so raises the generation.
void CDSINameregistry::closeHandle()
{
    TZyAutoLock<CZyCriticalSection> guard(accessLock());
    if (sHandle >= 0)
        SBClose(sHandle);
    sHandle = -1;
}

// The server's party is stored only on success; a failed attempt leaves the previous one in place.
// A non-empty group selects the group variant of the registry call.
bool CDSINameregistry::registerInterface(CDSIServer& server, int chid, CZyString const& group)
{
    if (!server.hasRegistrableName())
        return false;
    SPartyID party = DSI::NULL_PARTY;
    int const r = call(
        [&](int h)
        {
            return group.isEmpty()
                       ? SBRegisterInterface(h, server.getFullName(), server.getMajorVersion(),
                                             server.getMinorVersion(), chid, &party)
                       : SBRegisterGroupInterface(h, server.getFullName(), server.getMajorVersion(),
                                                  server.getMinorVersion(), chid, group.getBuffer(), &party);
        });
    if (r != 0)
        return false;
    server.mServerParty = party;
    return true;
}

// Registers several servers in one registry call, all or none: a single name that is too long ends
// it before the registry is asked, and parties are stored only once the whole call has succeeded.
// An empty list counts as success and does not open the registry.
bool CDSINameregistry::registerInterface(TZyPtrVector<CDSIServer>& servers, int chid)
{
    if (servers.empty())
        return true;
    // On the heap rather than the stack: the count is not bounded here.
    std::vector<SFNDInterfaceDescription> d(servers.size());
    std::vector<SPartyID> parties(servers.size());
    for (std::size_t i = 0; i < servers.size(); ++i)
    {
        if (!servers[i]->hasRegistrableName())
        {
            sTrace.sendFormattedError("SBRegisterInterfaceEx failed: name too long: %s", servers[i]->getFullName());
            return false;
        }
        servers[i]->getDescription(d[i]);
    }
    if (call([&](int h)
             { return SBRegisterInterfaceEx(h, d.data(), static_cast<int>(d.size()), chid, parties.data()); }) != 0)
    {
        sTrace.sendError("SBRegisterInterfaceEx failed");
        return false;
    }
    // Descriptions and parties share the servers' index, so entry i of the answer belongs to
    // server i.
    for (std::size_t i = 0; i < servers.size(); ++i)
        servers[i]->mServerParty = parties[i];
    return true;
}

bool CDSINameregistry::registerInterfaceTCP(CDSIServer& server, unsigned ipAddress, unsigned port, SPartyID& party)
{
    return call(
               [&](int h)
               {
                   // The registry takes a 16-bit port, so higher bits are cut off: 70000 would be
                   // registered as 4464. Callers must pass a port up to 65535.
                   return SBRegisterInterfaceTCP(h, server.getFullName(), server.getMajorVersion(),
                                                 server.getMinorVersion(), ipAddress,
                                                 static_cast<std::uint16_t>(port & 0xFFFFu), &party);
               }) == 0;
}

bool CDSINameregistry::registerInterfaceIPC(CDSIServer& server, int ipcChannel, SPartyID& party)
{
    return call(
               [&](int h)
               {
                   return SBRegisterInterfaceIPC(h, server.getFullName(), server.getMajorVersion(),
                                                 server.getMinorVersion(), ipcChannel, &party);
               }) == 0;
}

// The result is dropped. A party is meaningful only at the registry that issued it, so CDSIServer
// compares generations before it calls this.
void CDSINameregistry::unregisterInterface(SPartyID const& party)
{
    call([&](int h) { return SBUnregisterInterface(h, &party); });
}

// The three attach calls hand back the registry's own result instead of a bool; call() takes -1
// together with errno as the sign of a lost registry.
int CDSINameregistry::attachInterface(SFNDInterfaceDescription& d, SConnectionInfo& info)
{
    return call([&](int h) { return SBAttachInterface(h, d.name, d.majorVersion, d.minorVersion, &info); });
}

int CDSINameregistry::attachInterfaceTCP(SFNDInterfaceDescription& d, STCPConnectionInfo& info)
{
    return call([&](int h) { return SBAttachInterfaceTCP(h, d.name, d.majorVersion, d.minorVersion, &info); });
}

int CDSINameregistry::attachInterfaceIPC(SFNDInterfaceDescription& d, SIPCConnectionInfo& info)
{
    return call([&](int h) { return SBAttachInterfaceIPC(h, d.name, d.majorVersion, d.minorVersion, &info); });
}

void CDSINameregistry::detachInterface(SPartyID const& client)
{
    call([&](int h) { return SBDetachInterface(h, &client); });
}

// Returns the notification id, or 0 when the call failed, so 0 serves callers as "nothing to
// clear". The value is passed on as unsigned: -1 becomes 4294967295.
std::uint32_t CDSINameregistry::setServerAvailableNotification(SFNDInterfaceDescription& d, int chid, int value)
{
    std::uint32_t id = 0u;
    if (call(
            [&](int h)
            {
                return SBSetServerAvailableNotification(h, d.name, d.majorVersion, d.minorVersion, chid,
                                                        DSI::PULSE_SERVER_AVAILABLE, static_cast<std::uint32_t>(value),
                                                        &id);
            }) != 0)
        return 0u;
    return id;
}

std::uint32_t CDSINameregistry::setServerDisconnectNotification(SPartyID const& server, int chid, unsigned value)
{
    std::uint32_t id = 0u;
    if (call(
            [&](int h) {
                return SBSetServerDisconnectNotification(h, &server, chid, DSI::PULSE_SERVER_DISCONNECT, value, &id);
            }) != 0)
        return 0u;
    return id;
}

// CDSIServer passes a connection's cookie as value, the same number by which
// handleClientDetached() looks the connection up.
std::uint32_t CDSINameregistry::setClientDetachNotification(SPartyID const& client, int chid, unsigned value)
{
    std::uint32_t id = 0u;
    if (call([&](int h)
             { return SBSetClientDetachNotification(h, &client, chid, DSI::PULSE_CLIENT_DETACHED, value, &id); }) != 0)
        return 0u;
    return id;
}

void CDSINameregistry::clearNotification(unsigned id)
{
    call([&](int h) { return SBClearNotification(h, id); });
}

int CDSINameregistry::matchInterfaceList(char const* pattern, SFNDInterfaceDescription* list, int capacity, int& count)
{
    return call([&](int h) { return SBMatchInterfaceList(h, pattern, list, capacity, &count); });
}

// The channel is an unsigned 16-bit number, so -1 cannot be mistaken for one.
// CDSIServer::registerInterfaceIPC() ignores a negative channel.
int CDSINameregistry::getIPCChannel()
{
    std::uint16_t channel = 65535u;
    if (call([&](int h) { return SBGetIPCChannel(h, &channel); }) != 0)
    {
        sTrace.sendError("Error retrieving IPC channel");
        return -1;
    }
    sTrace.sendFormattedMessage("Retrieved IPC channel %d", static_cast<int>(channel));
    return channel;
}
